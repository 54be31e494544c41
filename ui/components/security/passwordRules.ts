// The rule every new-password form shares: at least 6 characters, and the
// confirmation equal to it. Answers the translation key of the line to show.
export const MIN_PASSWORD_LENGTH = 6

export type PasswordProblem = 'setup.password_too_short' | 'setup.passwords_dont_match'

/** Too short while something is typed, else a differing confirmation once one is typed, else nothing. */
export function passwordProblem(password: string, confirmation: string): PasswordProblem | null {
  if (password !== '' && password.length < MIN_PASSWORD_LENGTH) return 'setup.password_too_short'
  if (confirmation !== '' && confirmation !== password) return 'setup.passwords_dont_match'
  return null
}

/** Whether the new password may be used: long enough and confirmed. */
export function isPasswordAcceptable(password: string, confirmation: string): boolean {
  return password.length >= MIN_PASSWORD_LENGTH && password === confirmation
}

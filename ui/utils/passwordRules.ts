// The rule for a new password, one home for the forms and the vault steps: at
// least 6 characters, and (in a form) the confirmation equal to it. The forms'
// check answers the translation key of the line to show.
export const MIN_PASSWORD_LENGTH = 6

/** Whether a password (absent counts as empty) has the length a vault password needs. */
export function isPasswordLongEnough(password: string | null | undefined): password is string {
  return !!password && password.length >= MIN_PASSWORD_LENGTH
}

export type PasswordProblem = 'setup.password_too_short' | 'setup.passwords_dont_match'

/** Too short while something is typed, else a differing confirmation once one is typed, else nothing. */
export function passwordProblem(password: string, confirmation: string): PasswordProblem | null {
  if (password !== '' && password.length < MIN_PASSWORD_LENGTH) return 'setup.password_too_short'
  if (confirmation !== '' && confirmation !== password) return 'setup.passwords_dont_match'
  return null
}

/** Whether the new password may be used: long enough and confirmed. */
export function isPasswordAcceptable(password: string, confirmation: string): boolean {
  return isPasswordLongEnough(password) && password === confirmation
}

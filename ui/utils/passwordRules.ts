// The rule for a new password, one home for the forms and the vault steps: at
// least 6 characters, only characters the vault record can hold, and (in a
// form) the confirmation equal to it. The forms' check answers the translation
// key of the line to show.
export const MIN_PASSWORD_LENGTH = 6

/** Whether a password (absent counts as empty) has the length a vault password needs. */
export function isPasswordLongEnough(password: string | null | undefined): password is string {
  return !!password && password.length >= MIN_PASSWORD_LENGTH
}

/**
 * Whether every character fits one byte (U+0000 to U+00FF), as the vault
 * record stores the password: umlauts and ß do, the euro sign and emoji do not.
 */
export function isPasswordStorable(password: string): boolean {
  for (let i = 0; i < password.length; i += 1) {
    if (password.charCodeAt(i) > 0xff) return false
  }
  return true
}

export type PasswordProblem = 'setup.password_too_short' | 'setup.password_unstorable' | 'setup.passwords_dont_match'

/**
 * Too short while something is typed, else a character the vault cannot hold
 * (a set-up with it could only fail, however often it is tried), else a
 * differing confirmation once one is typed, else nothing.
 */
export function passwordProblem(password: string, confirmation: string): PasswordProblem | null {
  if (password !== '' && password.length < MIN_PASSWORD_LENGTH) return 'setup.password_too_short'
  if (!isPasswordStorable(password)) return 'setup.password_unstorable'
  if (confirmation !== '' && confirmation !== password) return 'setup.passwords_dont_match'
  return null
}

/** Whether the new password may be used: long enough, storable and confirmed. */
export function isPasswordAcceptable(password: string, confirmation: string): boolean {
  return isPasswordLongEnough(password) && isPasswordStorable(password) && password === confirmation
}

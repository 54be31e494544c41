import { describe, expect, it } from 'vitest'
import { isPasswordAcceptable, passwordProblem } from './passwordRules'

describe('the new-password rule', () => {
  it.each([
    ['Grüße-aus-Köln', 'Grüße-aus-Köln', null, true],
    ['Straße', 'Straße', null, true],
    ['Stundensatz-95€', 'Stundensatz-95€', 'setup.password_unstorable', false],
    ['Urlaub-🌴-2026', '', 'setup.password_unstorable', false],
    ['€', '€', 'setup.password_too_short', false],
    ['Grüße-aus-Köln', 'Grüße-aus-Koln', 'setup.passwords_dont_match', false],
  ])('%s confirmed as %s: %s', (password, confirmation, problem, acceptable) => {
    expect(passwordProblem(password, confirmation)).toBe(problem)
    expect(isPasswordAcceptable(password, confirmation)).toBe(acceptable)
  })
})

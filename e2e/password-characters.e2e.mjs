// A password with a character the vault record cannot hold (the euro sign,
// as a German user may well type one), in the German interface: the
// onboarding says so beside the fields and offers no Continue, instead of a
// set-up that fails with "please try again" however often it is tried; a
// password without it then sets the vault up, and the password change in the
// settings refuses such a new password the same way.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { makeHome, startProgram } from './lib/program.mjs'
import { atPath, call, click, fill, fillPasswordChange, find, seeText } from './lib/page.mjs'

const UNSTORABLE = 'Stundensatz-95€'
const FITS = 'Grüße-aus-Köln'
const LINE = 'Das Passwort enthält Zeichen, die nicht gespeichert werden können'

const home = makeHome('pembrix-password-characters-')
let program

before(async () => {
  program = await startProgram({ home })
})
after(async () => {
  await program?.close()
})

const disabled = (css) => program.session.execute('return document.querySelector(arguments[0]).disabled', [css])

test('the onboarding refuses a password with a euro sign beside its fields and sets the vault up with one without', async () => {
  await atPath(program, '/onboarding')
  await program.session.execute('localStorage.setItem("locale", "de")')
  await program.reload()
  await click(program, '[data-test=welcome-next]')
  await fill(program, 'input[name=userName]', 'Jürgen')
  await click(program, '[data-test=step-next]')
  await click(program, '[data-test=company-step] [data-test=step-next]')

  await fill(program, 'input[name=password]', UNSTORABLE)
  await fill(program, 'input[name=confirmPassword]', UNSTORABLE)
  await seeText(program, LINE)
  assert.equal(await disabled('[data-test=security-step-continue]'), true)
  assert.equal(fs.existsSync(path.join(home.dataDir, 'vault-password.hold')), false)

  await fill(program, 'input[name=password]', FITS)
  await fill(program, 'input[name=confirmPassword]', FITS)
  await click(program, '[data-test=security-step-continue]')
  await seeText(program, 'Datenverschlüsselung aktiviert', 30000)
  await click(program, '[data-test=completion-start]')
  await atPath(program, '/')
  assert.equal(await call(program, 'is_vault_unlocked'), true)
})

test('the password change refuses a new password with a euro sign beside its fields', async () => {
  await click(program, '[data-test=sidebar-settings]')
  await atPath(program, '/settings')
  await fillPasswordChange(program, { current: FITS, next: UNSTORABLE })
  await find(program, '[data-test=security-change-validation]')
  await seeText(program, LINE)
  assert.equal(await disabled('[data-test=security-confirm-change]'), true)
})

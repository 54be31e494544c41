// The vault journey in the real program: first run through onboarding, a
// restart with a wrong and a right password, the sidebar's lock, a password
// change in the settings with customers still readable and no waiting copy of
// them under the old key, a Windows Hello unlock through the automation
// script, German texts, and a legacy key file that leads to vault set-up.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import crypto from 'node:crypto'
import fs from 'node:fs'
import path from 'node:path'
import { makeHome, startProgram, waitFor } from './lib/program.mjs'
import { atPath, call, click, fill, fillPasswordChange, find, pathname, seeText, walkOnboarding } from './lib/page.mjs'

const FIRST = 'first-secret-1'
const SECOND = 'second-secret-2'
const CUSTOMER = 'Acme Holzbau GmbH'
const DB = 'sqlite:invoice.db'

const home = makeHome('pembrix-auth-')
let program

before(async () => {
  program = await startProgram({ home })
})
after(async () => {
  await program?.close()
})

const fileMode = (name) => fs.statSync(path.join(home.dataDir, name)).mode & 0o777
const settingsFile = (dir = home.dataDir) => JSON.parse(fs.readFileSync(path.join(dir, 'settings.json'), 'utf8'))

async function unlockWithPassword(p, password) {
  await atPath(p, '/auth')
  await fill(p, 'input[name=password]', password)
  await click(p, '[data-test=auth-unlock]')
}

async function restart() {
  await program.close()
  program = await startProgram({ home })
}

// ---- the journey ----

test('a first run walks through onboarding to the home screen with the vault unlocked', async () => {
  await walkOnboarding(program, { name: 'Ada', companyName: 'Ada Studio', password: FIRST })
  await seeText(program, 'Welcome, Ada')

  assert.equal(await call(program, 'is_vault_unlocked'), true)
  assert.equal(fileMode('vault-password.hold'), 0o600)
  assert.equal(fs.existsSync(path.join(home.dataDir, 'vault-biometric.hold')), false)
  assert.deepEqual(settingsFile(), { enabled_auth_modes: ['password'], vault_auth_mode: 'password', vault_initialized: true })

  // A customer stored the way the data service stores it: the name encrypted.
  const users = await call(program, 'plugin:sql|select', { db: DB, query: 'SELECT id, name, onboarding_completed FROM users', values: [] })
  assert.deepEqual(users, [{ id: 1, name: 'Ada', onboarding_completed: 1 }])
  const company = await call(program, 'plugin:sql|select', { db: DB, query: 'SELECT company_name FROM company_info WHERE user_id = 1', values: [] })
  assert.deepEqual(company, [{ company_name: 'Ada Studio' }])
  const sealed = await call(program, 'encrypt_data', { plaintext: CUSTOMER })
  await call(program, 'plugin:sql|execute', {
    db: DB,
    query: "INSERT INTO customers (uuid, name, created_by, created_at, updated_at) VALUES ('c-1', ?, 1, 'now', 'now')",
    values: [sealed],
  })
})

test('after a restart a wrong password is refused and the right one unlocks', async () => {
  await restart()
  await atPath(program, '/auth')
  await seeText(program, 'Welcome back')
  await seeText(program, 'Ada')
  assert.equal(await call(program, 'is_vault_unlocked'), false)

  await unlockWithPassword(program, 'not-the-password')
  await seeText(program, 'Invalid password')
  assert.equal(await pathname(program), '/auth')
  assert.equal(await call(program, 'is_vault_unlocked'), false)

  await fill(program, 'input[name=password]', FIRST)
  await click(program, '[data-test=auth-unlock]')
  await atPath(program, '/')
  assert.equal(await call(program, 'is_vault_unlocked'), true)
})

test('the sidebar lock empties the key slot and returns to the unlock screen', async () => {
  await click(program, '[data-test=sidebar-lock]')
  await atPath(program, '/auth')
  assert.equal(await call(program, 'is_vault_unlocked'), false)
  assert.equal(await program.session.execute('return localStorage.getItem("isAuthenticated")'), null)
})

test('a password change in the settings keeps the customers readable and takes effect at the next unlock', async () => {
  await unlockWithPassword(program, FIRST)
  await atPath(program, '/')
  await click(program, '[data-test=sidebar-settings]')
  await atPath(program, '/settings')
  await seeText(program, 'Pembrix Invoice v0.1.7')
  // An edit before the change leaves the customer's change waiting to be sent, under the first key.
  const edited = await program.session.executeAsync(
    `const done = arguments[0]; const d = window.__pembrix.database
     d.listCustomers(1).then((all) => d.updateCustomer({ id: all[0].id, city: 'Köln' })).then(() => done('ok'), (e) => done(String(e)))`,
  )
  assert.equal(edited, 'ok')

  await fillPasswordChange(program, { current: FIRST, next: SECOND })
  await click(program, '[data-test=security-confirm-change]')
  await seeText(program, 'Password changed successfully', 30000)

  const [row] = await call(program, 'plugin:sql|select', { db: DB, query: "SELECT name FROM customers WHERE uuid = 'c-1'", values: [] })
  assert.equal(await call(program, 'decrypt_data', { ciphertext: row.name }), CUSTOMER)
  const outbox = await call(program, 'plugin:sql|select', {
    db: DB,
    query: "SELECT entity_type, operation, payload FROM sync_outbox WHERE entity_uuid = 'c-1'",
    values: [],
  })
  assert.deepEqual(outbox.map(({ entity_type, operation }) => ({ entity_type, operation })), [{ entity_type: 'customers', operation: 'upsert' }])
  // The waiting copy reads under the new key alone: the old password opens none of its fields.
  const waiting = JSON.parse(outbox[0].payload)
  for (const [field, text] of [['name', CUSTOMER], ['city', 'Köln']]) {
    assert.equal(await call(program, 'decrypt_data', { ciphertext: waiting[field] }), text)
    await call(program, 'derive_and_set_encryption_key', { password: FIRST })
    assert.equal((await program.invoke('decrypt_data', { ciphertext: waiting[field] })).ok, false, `${field} under the old key`)
    await call(program, 'derive_and_set_encryption_key', { password: SECOND })
  }
  assert.equal(fileMode('vault-password.hold'), 0o600)
  assert.deepEqual(fs.readdirSync(home.dataDir).filter((f) => f.includes('.new') || f.includes('.tmp')), [])

  await click(program, '[data-test=sidebar-lock]')
  await unlockWithPassword(program, FIRST)
  await seeText(program, 'Invalid password')
  await fill(program, 'input[name=password]', SECOND)
  await click(program, '[data-test=auth-unlock]')
  await atPath(program, '/')
  assert.equal(await call(program, 'decrypt_data', { ciphertext: row.name }), CUSTOMER)
})

test('Windows Hello, once enabled in the settings, unlocks the vault', async () => {
  const script = path.join(home.dataDir, 'automation')
  fs.mkdirSync(script, { recursive: true })
  fs.writeFileSync(path.join(script, 'biometry.json'), JSON.stringify({ available: true, biometryType: 1, verify: true }))

  await click(program, '[data-test=sidebar-settings]')
  await atPath(program, '/settings')
  await click(program, '[data-test=security-enable-biometric]')
  await fill(program, 'input[name=biometricPassword]', SECOND)
  await click(program, '[data-test=security-confirm-biometric]')
  await seeText(program, 'Windows Hello authentication enabled', 30000)
  assert.equal(fileMode('vault-biometric.hold'), 0o600)
  assert.deepEqual(settingsFile().enabled_auth_modes, ['password', 'biometric'])

  await click(program, '[data-test=sidebar-lock]')
  await atPath(program, '/auth')
  await find(program, '[data-test=auth-methods]')
  await find(program, '[data-test=auth-biometric-panel]')
  await seeText(program, 'Use Windows Hello to unlock')
  await click(program, '[data-test=auth-unlock]')
  await atPath(program, '/')
  assert.equal(await call(program, 'is_vault_unlocked'), true)
})

test('the settings switch to German at once and keep the choice', async () => {
  await click(program, '[data-test=sidebar-settings]')
  await atPath(program, '/settings')
  await click(program, '[data-test=settings-language-de]')
  await seeText(program, 'Einstellungen')
  await seeText(program, 'Sicherheit')
  await click(program, '[data-test=sidebar-lock]')
  await atPath(program, '/auth')
  await seeText(program, 'Authentifizieren zum Fortfahren')
  await click(program, '[data-test=auth-method-password]')
  await unlockWithPassword(program, 'wrong-password')
  await seeText(program, 'Ungültiges Passwort')
  await program.session.execute('localStorage.setItem("locale", "en")')
})

test('a legacy key file without a vault leads to set-up, which moves the data to the new password', async () => {
  await program.close()
  const legacyHome = makeHome('pembrix-legacy-')
  fs.mkdirSync(legacyHome.dataDir, { recursive: true })
  const legacyKey = crypto.randomBytes(32)
  fs.writeFileSync(path.join(legacyHome.dataDir, '.encryption_key'), legacyKey)
  program = await startProgram({ home: legacyHome })

  await atPath(program, '/setup')
  // Data written under the legacy key by an earlier installation.
  await call(program, 'set_encryption_key', { keyBase64: legacyKey.toString('base64') })
  const sealed = await call(program, 'encrypt_data', { plaintext: CUSTOMER })
  await call(program, 'plugin:sql|execute', {
    db: DB,
    query: "INSERT INTO users (uuid, name, onboarding_completed, created_at, updated_at) VALUES ('u-1', 'Bea', 1, 'now', 'now')",
    values: [],
  })
  await call(program, 'plugin:sql|execute', {
    db: DB,
    query: "INSERT INTO customers (uuid, name, created_by, created_at, updated_at) VALUES ('c-9', ?, 1, 'now', 'now')",
    values: [sealed],
  })
  await call(program, 'lock_vault')

  await fill(program, 'input[name=password]', FIRST)
  await fill(program, 'input[name=confirmPassword]', FIRST)
  await click(program, '[data-test=setup-continue]')
  await atPath(program, '/auth')
  assert.equal(fs.existsSync(path.join(legacyHome.dataDir, '.encryption_key')), false)
  assert.equal(fs.statSync(path.join(legacyHome.dataDir, 'vault-password.hold')).mode & 0o777, 0o600)
  assert.deepEqual(settingsFile(legacyHome.dataDir).enabled_auth_modes, ['password'])

  await seeText(program, 'Bea')
  await unlockWithPassword(program, FIRST)
  await atPath(program, '/')
  const [row] = await call(program, 'plugin:sql|select', { db: DB, query: "SELECT name FROM customers WHERE uuid = 'c-9'", values: [] })
  assert.notEqual(row.name, sealed)
  assert.equal(await call(program, 'decrypt_data', { ciphertext: row.name }), CUSTOMER)
})

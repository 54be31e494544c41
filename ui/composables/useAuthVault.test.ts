// useAuth against a host whose cipher knows which key encrypted each value,
// whose vault files are keyed by their snapshot password, and whose database
// is real SQLite with the program's migrations.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useAuth, type AuthMode } from './useAuth'
import { AuthHost, MACHINE_PASSWORD, passwordKey, rawKey } from '../test/authHost'
import { setClock } from '../utils/clock'
import { onDbWrite } from '../services/dbWriteBus'

const OLD = 'old-secret'
const NEW = 'new-secret'
const LEGACY_KEY = Buffer.alloc(32, 7).toString('base64')
const PASSWORD_VAULT = 'vault-password.hold'
const BIOMETRIC_VAULT = 'vault-biometric.hold'

let host: AuthHost
let events = 0
let stopEvents: () => void
let restoreClock: () => void

beforeEach(() => {
  host = new AuthHost()
  events = 0
  stopEvents = onDbWrite(() => {
    events += 1
  })
  restoreClock = setClock(() => new Date(Date.UTC(2026, 2, 15, 10)))
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  stopEvents()
  restoreClock()
  host.dispose()
  localStorage.clear()
  const auth = useAuth()
  auth.currentUser.value = null
  auth.enabledAuthModes.value = []
  auth.unlockAuthModes.value = []
  auth.biometryStatus.value = null
  vi.restoreAllMocks()
})

// ---- fixtures ----

function seedUser(name = 'Ada', onboarded = 1): number {
  const info = host.data.db
    .prepare('INSERT INTO users (uuid, name, onboarding_completed, created_at, updated_at) VALUES (?, ?, ?, ?, ?)')
    .run(`user-${name}`, name, onboarded, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')
  return Number(info.lastInsertRowid)
}

const PEOPLE = [
  { name: 'Acme Ltd', address: 'Main St 1', postal_code: '10115', city: 'Berlin', country: 'DE', email: 'a@acme.test' },
  { name: 'Bolt GmbH', address: '', postal_code: null, city: 'Köln', country: 'DE', email: null },
  { name: 'Cosmo', address: 'Ring 3', postal_code: '8000', city: 'Zürich', country: 'CH', email: 'c@cosmo.test' },
]

/** Inserts the customers with their five fields encrypted under `key`. */
function seedCustomers(userId: number, key: string): void {
  const insert = host.data.db.prepare(
    'INSERT INTO customers (uuid, name, email, address, postal_code, city, country, created_by, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)',
  )
  PEOPLE.forEach((p, i) => {
    const seal = (v: string | null) => (v === null ? null : host.seal(key, v))
    insert.run(`customer-${userId}-${i}`, seal(p.name), p.email, seal(p.address), seal(p.postal_code), seal(p.city), seal(p.country), userId, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')
  })
}

type StoredCustomer = Record<string, string | null>

function storedCustomers(): StoredCustomer[] {
  return host.data.rows<StoredCustomer>('SELECT * FROM customers ORDER BY id')
}

/** The set of keys the stored customer fields are encrypted under (empty and NULL fields carry none). */
function keysInUse(): Set<string | null> {
  const keys = new Set<string | null>()
  for (const row of storedCustomers()) {
    for (const field of ['name', 'address', 'postal_code', 'city', 'country']) {
      const value = row[field]
      if (value !== null && value !== '') keys.add(host.keyOf(value))
    }
  }
  return keys
}

/** Every customer decrypted under `key`, as the data store would show them. */
function readableUnder(key: string) {
  return storedCustomers().map((row) => {
    const open = (v: string | null) => {
      if (v === null || v === '') return v
      expect(host.keyOf(v)).toBe(key)
      return Buffer.from(v.split(':').pop() as string, 'base64').toString('utf8')
    }
    return { name: open(row.name), address: open(row.address), postal_code: open(row.postal_code), city: open(row.city), country: open(row.country) }
  })
}

const PLAIN = PEOPLE.map(({ name, address, postal_code, city, country }) => ({ name, address, postal_code, city, country }))

/** An installation after a password set-up: vault file, settings, customers under the password's key. */
function installed(modes: AuthMode[] = ['password'], password = OLD): number {
  host.putVaultFile(PASSWORD_VAULT, password, password)
  if (modes.includes('biometric')) host.putVaultFile(BIOMETRIC_VAULT, MACHINE_PASSWORD, password)
  host.settings = { enabled_auth_modes: modes, vault_auth_mode: modes[0], vault_initialized: true }
  const user = seedUser()
  seedCustomers(user, passwordKey(password))
  return user
}

async function unlocked(modes: AuthMode[] = ['password']): Promise<number> {
  const user = installed(modes)
  const auth = useAuth()
  await auth.loadAuthSettings()
  host.slot = passwordKey(OLD)
  return user
}

function outboxOps(): string[] {
  return host.data.outboxOps()
}

// ---- settings ----

describe('loadAuthSettings', () => {
  it.each([
    ['no settings file', {}, ['biometric']],
    ['only the single-method setting', { vault_auth_mode: 'password' }, ['password']],
    ['an empty method list', { enabled_auth_modes: [], vault_auth_mode: 'password' }, ['password']],
    ['both methods, password first', { enabled_auth_modes: ['password', 'biometric'] }, ['password', 'biometric']],
    ['unknown entries in the list', { enabled_auth_modes: ['pin', 'password', 'password'] }, ['password']],
    ['a list of nothing usable', { enabled_auth_modes: ['pin'], vault_auth_mode: 'biometric' }, ['biometric']],
    ['an unknown single method', { vault_auth_mode: 'pin' }, ['biometric']],
  ])('%s loads as the methods %j', async (_name, settings, modes) => {
    host.settings = settings
    const auth = useAuth()
    await auth.loadAuthSettings()
    expect(auth.enabledAuthModes.value).toEqual(modes)
  })
})

// ---- set-up ----

describe('setupVault', () => {
  it('creates the password vault, derives the key and stores the methods', async () => {
    const auth = useAuth()
    await expect(auth.setupVault(false, OLD)).resolves.toBe(true)
    expect(host.storedPassword(PASSWORD_VAULT, OLD)).toBe(OLD)
    expect(host.files.has(host.path(BIOMETRIC_VAULT))).toBe(false)
    expect(host.slot).toBe(passwordKey(OLD))
    expect(host.settings).toEqual({ enabled_auth_modes: ['password'], vault_initialized: true, vault_auth_mode: 'password' })
    expect(auth.enabledAuthModes.value).toEqual(['password'])
    expect(host.prompts).toEqual([])
    // Nothing but the finished vault files is left in the data directory.
    expect([...host.files.keys()]).toEqual([host.path(PASSWORD_VAULT)])
  })

  it('with Windows Hello also writes the machine-keyed vault, after a verification', async () => {
    host.biometry.available = true
    const auth = useAuth()
    await expect(auth.setupVault(true, OLD)).resolves.toBe(true)
    expect(host.prompts).toEqual(['Verify biometric for setup'])
    expect(host.storedPassword(BIOMETRIC_VAULT, MACHINE_PASSWORD)).toBe(OLD)
    expect(host.storedPassword(PASSWORD_VAULT, OLD)).toBe(OLD)
    expect(host.settings.enabled_auth_modes).toEqual(['biometric', 'password'])
    expect(host.settings.vault_auth_mode).toBe('biometric')
  })

  it.each([
    ['a missing password', false, '', 'Password is required for vault setup'],
    ['a 5-character password', false, '12345', 'Password is required for vault setup'],
    ['a character above U+00FF', false, 'pässwörd€', null],
    ['a refused Windows Hello check', true, OLD, null],
  ])('refuses %s and changes nothing', async (_name, useBiometric, password, logged) => {
    host.biometry = { available: true, type: 1, verify: false }
    await expect(useAuth().setupVault(useBiometric, password)).resolves.toBe(false)
    expect(host.files.size).toBe(0)
    expect(host.slot).toBeNull()
    expect(host.settings).toEqual({})
    if (logged) expect(console.error).toHaveBeenCalledWith(logged)
  })

  it('accepts Latin-1 characters, one byte each', async () => {
    await expect(useAuth().setupVault(false, 'pässwört')).resolves.toBe(true)
    expect(host.files.get(host.path(PASSWORD_VAULT))?.clients.auth.user_password).toEqual(
      Array.from('pässwört', (c) => c.charCodeAt(0)),
    )
  })

  it('over a legacy key moves the customers to the password key and removes the legacy files', async () => {
    host.legacyKey = LEGACY_KEY
    host.putVaultFile('vault.hold', 'whatever', null)
    const user = seedUser()
    seedCustomers(user, rawKey(LEGACY_KEY))

    await expect(useAuth().setupVault(false, NEW)).resolves.toBe(true)

    expect(readableUnder(passwordKey(NEW))).toEqual(PLAIN)
    expect(host.legacyKey).toBeNull()
    expect(host.files.has(host.path('vault.hold'))).toBe(false)
    expect(host.settings.enabled_auth_modes).toEqual(['password'])
    expect(outboxOps()).toEqual(['customers upsert', 'customers upsert', 'customers upsert'])
    expect(events).toBe(3)
  })

  it('over a legacy key steps back to it when the vault file cannot be written', async () => {
    host.legacyKey = LEGACY_KEY
    const user = seedUser()
    seedCustomers(user, rawKey(LEGACY_KEY))
    host.fail('plugin:vault|save', 'Failed to save vault: disk full')

    await expect(useAuth().setupVault(false, NEW)).resolves.toBe(false)

    expect(readableUnder(rawKey(LEGACY_KEY))).toEqual(PLAIN)
    expect(host.legacyKey).toBe(LEGACY_KEY)
    expect(host.files.has(host.path(PASSWORD_VAULT))).toBe(false)
    expect(host.slot).toBeNull()
    expect(console.error).toHaveBeenCalledWith('Failed to setup vault:', 'Failed to save vault: disk full')
  })

  it('a failed password vault leaves no Windows Hello vault behind', async () => {
    host.biometry.available = true
    host.fail('plugin:fs|rename', ({ newPath }) => (String(newPath).endsWith(PASSWORD_VAULT) ? 'rename refused' : null))
    await expect(useAuth().setupVault(true, OLD)).resolves.toBe(false)
    expect(host.files.has(host.path(BIOMETRIC_VAULT))).toBe(false)
    expect(host.slot).toBeNull()
  })
})

// ---- unlock and login ----

describe('login with the password', () => {
  it('refuses a wrong password without touching the key slot', async () => {
    const user = installed()
    const auth = useAuth()
    await expect(auth.login(user, 'wrong-one', 'password')).resolves.toBe(false)
    expect(host.slot).toBeNull()
    expect(host.count('derive_and_set_encryption_key')).toBe(0)
    expect(auth.currentUser.value).toBeNull()
    expect(localStorage.getItem('isAuthenticated')).toBeNull()
  })

  it('opens the vault, derives the key and logs the user in', async () => {
    const user = installed()
    const auth = useAuth()
    await expect(auth.login(user, OLD, 'password')).resolves.toBe(true)
    expect(host.slot).toBe(passwordKey(OLD))
    expect(auth.currentUser.value).toMatchObject({ id: user, name: 'Ada', onboarding_completed: 1 })
    expect(JSON.parse(localStorage.getItem('user') ?? 'null')).toMatchObject({ id: user, name: 'Ada' })
    expect(localStorage.getItem('isAuthenticated')).toBe('true')
  })

  it('takes the key out again when no user can be named', async () => {
    installed()
    await expect(useAuth().login(999, OLD, 'password')).resolves.toBe(false)
    expect(host.slot).toBeNull()
  })

  it('falls back to the user in local storage, leaving the keys as they are', async () => {
    installed()
    localStorage.setItem('user', '{"id":5,"name":"Stored"}')
    const auth = useAuth()
    await expect(auth.login(undefined, OLD, 'password')).resolves.toBe(true)
    expect(auth.currentUser.value).toEqual({ id: 5, name: 'Stored' })
    expect(localStorage.getItem('isAuthenticated')).toBeNull()
  })

  it('refuses a method that is not enabled', async () => {
    host.settings = { enabled_auth_modes: ['biometric'] }
    host.putVaultFile(BIOMETRIC_VAULT, MACHINE_PASSWORD, OLD)
    await expect(useAuth().login(undefined, OLD, 'password')).resolves.toBe(false)
    expect(console.error).toHaveBeenCalledWith('Chosen auth mode is not enabled')
  })

  it('offers the password where only Windows Hello is named but the password vault exists', async () => {
    const user = installed(['biometric'])
    const auth = useAuth()
    await expect(auth.loadUnlockModes()).resolves.toEqual(['biometric', 'password'])
    await expect(auth.login(user, OLD, 'password')).resolves.toBe(true)
    expect(host.slot).toBe(passwordKey(OLD))
  })

  it('with no settings at all still offers the password of an existing vault', async () => {
    installed()
    host.settings = {}
    await expect(useAuth().loadUnlockModes()).resolves.toEqual(['biometric', 'password'])
  })

  it('unlockVault refuses a missing password and a missing vault file', async () => {
    const auth = useAuth()
    await expect(auth.unlockVault('password', '')).resolves.toBe(false)
    expect(console.error).toHaveBeenCalledWith('Password required for password mode unlock')
    await expect(auth.unlockVault('password', OLD)).resolves.toBe(false)
    expect(host.slot).toBeNull()
  })
})

describe('login with Windows Hello', () => {
  const biometricInits = () => host.opened(BIOMETRIC_VAULT)

  it('fails without opening the vault file where Windows Hello is not ready', async () => {
    const user = installed(['biometric', 'password'])
    host.biometry.available = false
    await expect(useAuth().login(user, undefined, 'biometric')).resolves.toBe(false)
    expect(biometricInits()).toBe(0)
    expect(host.count('get_biometric_vault_password')).toBe(0)
    expect(host.slot).toBeNull()
  })

  it('fails without opening the vault file when the user is not verified', async () => {
    const user = installed(['biometric', 'password'])
    host.biometry = { available: true, type: 1, verify: false }
    await expect(useAuth().login(user, undefined, 'biometric')).resolves.toBe(false)
    expect(host.prompts).toEqual(['Use Windows Hello to unlock'])
    expect(biometricInits()).toBe(0)
  })

  it('unlocks with the password stored for Windows Hello after a verification', async () => {
    const user = installed(['biometric', 'password'])
    host.biometry.available = true
    const auth = useAuth()
    await expect(auth.login(user)).resolves.toBe(true)
    expect(host.prompts).toEqual(['Use Windows Hello to unlock'])
    expect(host.slot).toBe(passwordKey(OLD))
    expect(auth.currentUser.value?.name).toBe('Ada')
  })

  describe('a file of the earlier keying', () => {
    const EARLIER = 'earlier-fixed-value-of-words'

    it('opens once with the supplied setting and is rewritten under the machine-bound password', async () => {
      const user = installed(['biometric', 'password'])
      host.putVaultFile(BIOMETRIC_VAULT, EARLIER, OLD)
      host.settings.earlier_biometric_vault_password = EARLIER
      host.biometry.available = true
      const auth = useAuth()
      await expect(auth.login(user, undefined, 'biometric')).resolves.toBe(true)
      expect(host.storedPassword(BIOMETRIC_VAULT, MACHINE_PASSWORD)).toBe(OLD)

      await auth.logout()
      delete host.settings.earlier_biometric_vault_password
      await expect(auth.login(user, undefined, 'biometric')).resolves.toBe(true)
    })

    it('stays closed without the setting, while the password still unlocks', async () => {
      const user = installed(['biometric', 'password'])
      host.putVaultFile(BIOMETRIC_VAULT, EARLIER, OLD)
      host.biometry.available = true
      const auth = useAuth()
      await expect(auth.login(user, undefined, 'biometric')).resolves.toBe(false)
      expect(host.slot).toBeNull()
      await expect(auth.login(user, OLD, 'password')).resolves.toBe(true)
    })
  })
})

describe('logout', () => {
  it('locks the slot and clears both login keys', async () => {
    const user = installed()
    const auth = useAuth()
    await auth.login(user, OLD, 'password')
    await auth.logout()
    expect(host.slot).toBeNull()
    expect(auth.currentUser.value).toBeNull()
    expect(localStorage.getItem('user')).toBeNull()
    expect(localStorage.getItem('isAuthenticated')).toBeNull()
  })
})

// ---- methods ----

describe('enableAuthMode', () => {
  it('answers success at once for a method already enabled', async () => {
    await unlocked(['password'])
    host.biometry.available = true
    await expect(useAuth().enableAuthMode('password', 'whatever')).resolves.toEqual({ success: true })
    expect(host.prompts).toEqual([])
  })

  it.each([
    ['Windows Hello not ready', { available: false, verify: true }, 'biometric', OLD, 'Biometric not available on this device'],
    ['Windows Hello refused', { available: true, verify: false }, 'biometric', OLD, 'Biometric verification failed'],
    ['a wrong current password', { available: true, verify: true }, 'biometric', 'wrong-pass', 'Current password is incorrect'],
    ['no current password', { available: true, verify: true }, 'biometric', '', 'Current password required'],
  ])('refuses with %s', async (_name, biometry, mode, password, error) => {
    await unlocked(['password'])
    host.biometry = { type: 1, ...biometry }
    await expect(useAuth().enableAuthMode(mode as AuthMode, password)).resolves.toEqual({ success: false, error })
    expect(host.files.has(host.path(BIOMETRIC_VAULT))).toBe(false)
    expect(useAuth().enabledAuthModes.value).toEqual(['password'])
  })

  it('refuses while the vault is locked', async () => {
    installed(['password'])
    host.biometry.available = true
    await useAuth().loadAuthSettings()
    await expect(useAuth().enableAuthMode('biometric', OLD)).resolves.toEqual({
      success: false,
      error: 'Vault must be unlocked to enable new auth mode',
    })
  })

  it('adds Windows Hello with the verified current password', async () => {
    await unlocked(['password'])
    host.biometry.available = true
    const auth = useAuth()
    await expect(auth.enableAuthMode('biometric', OLD)).resolves.toEqual({ success: true })
    expect(host.prompts).toEqual(['Verify biometric to enable'])
    expect(host.storedPassword(BIOMETRIC_VAULT, MACHINE_PASSWORD)).toBe(OLD)
    expect(auth.enabledAuthModes.value).toEqual(['password', 'biometric'])
    expect(host.settings.enabled_auth_modes).toEqual(['password', 'biometric'])
    expect(host.settings.vault_auth_mode).toBe('password')
  })

  it('adds the password under Windows Hello only after a verification, moving the values to its key', async () => {
    await unlocked(['biometric'])
    host.files.delete(host.path(PASSWORD_VAULT))
    host.biometry.available = true
    host.syncFile = { key: passwordKey(OLD), text: host.seal(passwordKey(OLD), '{"server_url":"nats://x"}') }
    const auth = useAuth()

    await expect(auth.enableAuthMode('password', NEW)).resolves.toEqual({ success: true })

    expect(host.prompts).toEqual(['Verify biometric to enable'])
    const firstPrompt = host.commands.indexOf('plugin:biometry|authenticate')
    expect(host.commands.indexOf('get_biometric_vault_password')).toBeGreaterThan(firstPrompt)
    expect(readableUnder(passwordKey(NEW))).toEqual(PLAIN)
    expect(host.syncFile?.key).toBe(passwordKey(NEW))
    expect(host.storedPassword(PASSWORD_VAULT, NEW)).toBe(NEW)
    expect(host.storedPassword(BIOMETRIC_VAULT, MACHINE_PASSWORD)).toBe(NEW)
    expect(host.slot).toBe(passwordKey(NEW))
    expect(auth.enabledAuthModes.value).toEqual(['biometric', 'password'])
  })

  it('never opens the Windows Hello file for the password when the verification is refused', async () => {
    await unlocked(['biometric'])
    host.biometry = { available: true, type: 1, verify: false }
    await expect(useAuth().enableAuthMode('password', NEW)).resolves.toEqual({
      success: false,
      error: 'Biometric verification failed',
    })
    expect(host.count('get_biometric_vault_password')).toBe(0)
    expect(keysInUse()).toEqual(new Set([passwordKey(OLD)]))
  })

  it('refuses a new password of 5 characters and one the vault record cannot hold', async () => {
    await unlocked(['biometric'])
    host.biometry.available = true
    await expect(useAuth().enableAuthMode('password', '12345')).resolves.toEqual({
      success: false,
      error: 'Password must be at least 6 characters',
    })
    const result = await useAuth().enableAuthMode('password', 'пароль-123')
    expect(result.success).toBe(false)
    expect(keysInUse()).toEqual(new Set([passwordKey(OLD)]))
  })
})

describe('disableAuthMode', () => {
  it('never disables the password', async () => {
    await unlocked(['password', 'biometric'])
    await expect(useAuth().disableAuthMode('password')).resolves.toEqual({
      success: false,
      error: 'Password authentication cannot be disabled',
    })
  })

  it('answers success for a method that is not enabled', async () => {
    await unlocked(['password'])
    await expect(useAuth().disableAuthMode('biometric')).resolves.toEqual({ success: true })
    expect(host.prompts).toEqual([])
  })

  it('refuses to remove the last enabled method', async () => {
    await unlocked(['biometric'])
    host.biometry.available = true
    await expect(useAuth().disableAuthMode('biometric')).resolves.toEqual({
      success: false,
      error: 'At least one authentication method must remain enabled',
    })
    expect(host.files.has(host.path(BIOMETRIC_VAULT))).toBe(true)
    expect(host.prompts).toEqual([])
  })

  it('removes Windows Hello after a verification', async () => {
    await unlocked(['password', 'biometric'])
    host.biometry.available = true
    const auth = useAuth()
    await expect(auth.disableAuthMode('biometric')).resolves.toEqual({ success: true })
    expect(host.prompts).toEqual(['Verify to disable biometric'])
    expect(host.files.has(host.path(BIOMETRIC_VAULT))).toBe(false)
    expect(auth.enabledAuthModes.value).toEqual(['password'])
  })

  it('keeps Windows Hello when the verification is refused', async () => {
    await unlocked(['password', 'biometric'])
    host.biometry = { available: true, type: 1, verify: false }
    await expect(useAuth().disableAuthMode('biometric')).resolves.toEqual({
      success: false,
      error: 'Biometric verification failed',
    })
    expect(host.files.has(host.path(BIOMETRIC_VAULT))).toBe(true)
  })
})

// ---- password change ----

describe('changePassword', () => {
  it.each([
    ['the password method not enabled', ['biometric'] as AuthMode[], OLD, NEW, 'Password authentication is not enabled'],
    ['a new password of 5 characters', ['password'] as AuthMode[], OLD, '12345', 'New password must be at least 6 characters'],
    ['a wrong current password', ['password'] as AuthMode[], 'wrong-pass', NEW, 'Current password is incorrect'],
  ])('refuses %s', async (_name, modes, current, next, error) => {
    await unlocked(modes)
    await expect(useAuth().changePassword(current, next)).resolves.toEqual({ success: false, error })
    expect(host.storedPassword(PASSWORD_VAULT, OLD)).toBe(OLD)
    expect(keysInUse()).toEqual(new Set([passwordKey(OLD)]))
  })

  it('moves customers and the sync configuration to the new key and rewrites both vault files', async () => {
    const user = await unlocked(['password', 'biometric'])
    host.syncFile = { key: passwordKey(OLD), text: host.seal(passwordKey(OLD), '{"server_url":"nats://x"}') }

    await expect(useAuth().changePassword(OLD, NEW)).resolves.toEqual({ success: true })

    expect(readableUnder(passwordKey(NEW))).toEqual(PLAIN)
    expect(host.syncFile?.key).toBe(passwordKey(NEW))
    expect(host.syncSlot).toBe('{"server_url":"nats://x"}')
    expect(host.storedPassword(PASSWORD_VAULT, OLD)).toBeNull()
    expect(host.storedPassword(PASSWORD_VAULT, NEW)).toBe(NEW)
    expect(host.storedPassword(BIOMETRIC_VAULT, MACHINE_PASSWORD)).toBe(NEW)
    expect(host.slot).toBe(passwordKey(NEW))
    // One outbox entry per customer, carrying the row as now stored.
    const entries = host.data.outbox()
    expect(entries.map((e) => `${e.entity_type} ${e.operation}`)).toEqual(Array(3).fill('customers upsert'))
    expect(entries.map((e) => e.entity_uuid)).toEqual([0, 1, 2].map((i) => `customer-${user}-${i}`))
    for (const entry of entries) expect(host.keyOf(JSON.parse(entry.payload).name)).toBe(passwordKey(NEW))
    expect(events).toBe(3)

    // The next unlock with the new password reads everything.
    const auth = useAuth()
    await auth.logout()
    await expect(auth.login(user, OLD, 'password')).resolves.toBe(false)
    await expect(auth.login(user, NEW, 'password')).resolves.toBe(true)
  })

  it('a failure in the middle of the customers leaves every customer under the old key', async () => {
    await unlocked(['password'])
    let updates = 0
    host.data.refuse((query) => (query.startsWith('UPDATE customers') && ++updates === 2 ? 'disk I/O error' : null))

    await expect(useAuth().changePassword(OLD, NEW)).resolves.toEqual({ success: false, error: 'disk I/O error' })

    expect(readableUnder(passwordKey(OLD))).toEqual(PLAIN)
    expect(outboxOps()).toEqual([])
    expect(events).toBe(0)
    expect(host.slot).toBe(passwordKey(OLD))
    expect(host.storedPassword(PASSWORD_VAULT, OLD)).toBe(OLD)
  })

  it('a failure encrypting a customer writes nothing', async () => {
    await unlocked(['password'])
    let calls = 0
    host.fail('encrypt_data', () => (++calls === 4 ? 'Failed to encrypt: out of memory' : null))
    await expect(useAuth().changePassword(OLD, NEW)).resolves.toMatchObject({ success: false })
    expect(readableUnder(passwordKey(OLD))).toEqual(PLAIN)
    expect(host.slot).toBe(passwordKey(OLD))
  })

  it('a failing sync configuration write moves the committed customers back', async () => {
    await unlocked(['password'])
    host.syncFile = { key: passwordKey(OLD), text: host.seal(passwordKey(OLD), '{"k":1}') }
    host.fail('sync_save_config', 'Failed to write sync config: disk full')

    await expect(useAuth().changePassword(OLD, NEW)).resolves.toEqual({
      success: false,
      error: 'Failed to write sync config: disk full',
    })

    expect(readableUnder(passwordKey(OLD))).toEqual(PLAIN)
    expect(host.syncFile?.key).toBe(passwordKey(OLD))
    expect(host.slot).toBe(passwordKey(OLD))
  })

  it('a failing vault write runs the pass back and keeps the old password working', async () => {
    const user = await unlocked(['password'])
    host.fail('plugin:vault|save', ({ path }) => (String(path).includes(PASSWORD_VAULT) && host.slot === passwordKey(NEW) ? 'Failed to save vault: disk full' : null))

    await expect(useAuth().changePassword(OLD, NEW)).resolves.toEqual({
      success: false,
      error: 'Failed to save vault: disk full',
    })

    expect(readableUnder(passwordKey(OLD))).toEqual(PLAIN)
    expect(host.storedPassword(PASSWORD_VAULT, OLD)).toBe(OLD)
    const auth = useAuth()
    await auth.logout()
    host.heal('plugin:vault|save')
    await expect(auth.login(user, OLD, 'password')).resolves.toBe(true)
  })

  it('fails before writing anything when a stored value does not decrypt under the old key', async () => {
    const user = await unlocked(['password'])
    host.data.db
      .prepare('INSERT INTO customers (uuid, name, created_by, created_at, updated_at) VALUES (?, ?, ?, ?, ?)')
      .run('foreign', host.seal(passwordKey('someone-else'), 'Foreign'), user, '2026-01-01', '2026-01-01')

    const result = await useAuth().changePassword(OLD, NEW)

    expect(result).toEqual({ success: false, error: 'Decryption failed - invalid key or corrupted data' })
    expect(host.storedPassword(PASSWORD_VAULT, OLD)).toBe(OLD)
    expect(host.slot).toBe(passwordKey(OLD))
    expect(outboxOps()).toEqual([])
  })
})

describe('getBiometryTypeName', () => {
  it.each([
    [0, 'Biometric'],
    [1, 'Windows Hello'],
    [2, 'Touch ID'],
    [3, 'Face ID'],
    [4, 'Iris'],
    [9, 'Biometric'],
  ])('names type %i "%s"', (type, name) => {
    expect(useAuth().getBiometryTypeName(type)).toBe(name)
  })
})

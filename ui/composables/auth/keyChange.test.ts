// A change of key killed at every host call it makes: after a new start the
// old or the new password unlocks, every customer and the sync configuration
// read back under the key of the password that unlocked, and nothing the
// change wrote is left behind. Also the ordinary outcomes of an interrupted
// change: the old password takes it back, the new one completes it.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useAuth, type AuthMode } from '../useAuth'
import { AuthHost, MACHINE_PASSWORD, passwordKey } from '../../test/authHost'

const OLD = 'old-secret'
const NEW = 'new-secret'
const PASSWORD_VAULT = 'vault-password.hold'
const BIOMETRIC_VAULT = 'vault-biometric.hold'
const SYNC_CONFIG = '{"server_url":"nats://sync.test"}'
const NAMES = ['Acme Ltd', 'Bolt GmbH', 'Cosmo AG', 'Delta & Söhne']

let host: AuthHost

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  host?.dispose()
  forgetSession()
  vi.restoreAllMocks()
})

/** What a new page load starts with. */
function forgetSession(): void {
  localStorage.clear()
  const auth = useAuth()
  auth.currentUser.value = null
  auth.enabledAuthModes.value = []
  auth.unlockAuthModes.value = []
  auth.biometryStatus.value = null
}

/** A fresh installation with `modes`, customers and a sync configuration under OLD, unlocked. */
async function installation(modes: AuthMode[]): Promise<number> {
  host?.dispose()
  host = new AuthHost()
  host.biometry.available = true
  const key = passwordKey(OLD)
  if (modes.includes('password')) host.putVaultFile(PASSWORD_VAULT, OLD, OLD)
  if (modes.includes('biometric')) host.putVaultFile(BIOMETRIC_VAULT, MACHINE_PASSWORD, OLD)
  host.settings = { enabled_auth_modes: modes, vault_auth_mode: modes[0], vault_initialized: true }
  const user = Number(
    host.data.db
      .prepare("INSERT INTO users (uuid, name, onboarding_completed, created_at, updated_at) VALUES ('u', 'Ada', 1, 'x', 'x')")
      .run().lastInsertRowid,
  )
  const insert = host.data.db.prepare(
    "INSERT INTO customers (uuid, name, city, postal_code, created_by, created_at, updated_at) VALUES (?, ?, ?, '', ?, 'x', 'x')",
  )
  NAMES.forEach((name, i) => insert.run(`c-${i}`, host.seal(key, name), host.seal(key, `City ${i}`), user))
  // Each customer was saved before and its change still waits to be sent.
  const queue = host.data.db.prepare(
    "INSERT INTO sync_outbox (message_id, entity_uuid, entity_type, operation, payload, hlc_wall_time, hlc_logical, created_at) VALUES (?, ?, 'customers', 'upsert', ?, 0, 0, 'x')",
  )
  for (const row of host.data.rows<{ uuid: string }>('SELECT * FROM customers ORDER BY id')) {
    queue.run(`m-${row.uuid}`, row.uuid, JSON.stringify(row))
  }
  host.syncFile = { key, text: host.seal(key, SYNC_CONFIG) }
  await useAuth().loadAuthSettings()
  host.slot = key
  return user
}

/** The stored customers opened under `key`, or null when any field is under another key. */
function customersUnder(key: string): string[] | null {
  const rows = host.data.rows<{ name: string; city: string }>('SELECT name, city FROM customers ORDER BY id')
  const open = (v: string) => (host.keyOf(v) === key ? Buffer.from(v.split(':').pop() as string, 'base64').toString() : null)
  const out: string[] = []
  for (const row of rows) {
    const name = open(row.name)
    const city = open(row.city)
    if (name === null || city === null) return null
    out.push(`${name}, ${city}`)
  }
  return out
}

const EXPECTED = NAMES.map((name, i) => `${name}, City ${i}`)

type Change = (modes: AuthMode[]) => Promise<unknown>

const SCENARIOS: { name: string; modes: AuthMode[]; unlock: AuthMode; change: Change }[] = [
  { name: 'a password change', modes: ['password'], unlock: 'password', change: () => useAuth().changePassword(OLD, NEW) },
  {
    name: 'a password change with Windows Hello on, unlocking by password',
    modes: ['password', 'biometric'],
    unlock: 'password',
    change: () => useAuth().changePassword(OLD, NEW),
  },
  {
    name: 'a password change with Windows Hello on, unlocking by Windows Hello',
    modes: ['password', 'biometric'],
    unlock: 'biometric',
    change: () => useAuth().changePassword(OLD, NEW),
  },
  {
    name: 'enabling the password under Windows Hello',
    modes: ['biometric'],
    unlock: 'biometric',
    change: () => useAuth().enableAuthMode('password', NEW),
  },
]

/** How many host calls the change makes when nothing interrupts it. */
async function callsOfWholeChange(modes: AuthMode[], change: Change): Promise<number> {
  await installation(modes)
  const before = host.commands.length
  await change(modes)
  expect(customersUnder(passwordKey(NEW))).toEqual(EXPECTED)
  return host.commands.length - before
}

/** Unlocks after a new start the way the unlock screen does: with `password`, or with Windows Hello. */
async function unlockAfterRestart(user: number, how: AuthMode, password: string): Promise<boolean> {
  host.restart()
  forgetSession()
  if (how === 'password') return useAuth().login(user, password, 'password')
  // Windows Hello releases whatever password its file holds.
  if (host.storedPassword(BIOMETRIC_VAULT, MACHINE_PASSWORD) !== password) return false
  return useAuth().login(user, null, 'biometric')
}

/** The keys of the encrypted fields in the pending customer entries, one list per entity. */
function outboxKeys(): Record<string, (string | null)[]> {
  const out: Record<string, (string | null)[]> = {}
  for (const entry of host.data.rows<{ entity_uuid: string; payload: string }>(
    "SELECT entity_uuid, payload FROM sync_outbox WHERE entity_type = 'customers' ORDER BY id",
  )) {
    const row = JSON.parse(entry.payload)
    ;(out[entry.entity_uuid] ??= []).push(host.keyOf(row.name), host.keyOf(row.city))
  }
  return out
}

/**
 * Everything reads back under `password`'s key, no pending outbox copy holds
 * a customer under another key, and the change left no file of its own.
 */
function expectAllUnder(password: string, label: string): void {
  const key = passwordKey(password)
  expect(customersUnder(key), label).toEqual(EXPECTED)
  expect(outboxKeys(), label).toEqual(Object.fromEntries(NAMES.map((_, i) => [`c-${i}`, [key, key]])))
  const sync = host.syncFile?.text ?? ''
  expect(host.keyOf(sync), label).toBe(key)
  expect(Buffer.from(sync.split(':').pop() as string, 'base64').toString(), label).toBe(SYNC_CONFIG)
  expect(host.slot, label).toBe(key)
  const names = [...host.files.keys()].map((path) => path.split('/').pop())
  expect(names.filter((n) => n !== PASSWORD_VAULT && n !== BIOMETRIC_VAULT), label).toEqual([])
  if (host.files.has(host.path(PASSWORD_VAULT))) expect(host.storedPassword(PASSWORD_VAULT, password), label).toBe(password)
  if (host.files.has(host.path(BIOMETRIC_VAULT))) {
    expect(host.storedPassword(BIOMETRIC_VAULT, MACHINE_PASSWORD), label).toBe(password)
  }
}

describe.each(SCENARIOS)('$name killed at any host call', ({ modes, unlock, change }) => {
  it('unlocks afterwards with the old or the new password, with every value readable', async () => {
    const total = await callsOfWholeChange(modes, change)
    for (let calls = 0; calls <= total; calls += 1) {
      let unlockedWith: string | null = null
      for (const password of [OLD, NEW]) {
        const user = await installation(modes)
        host.killAfter(calls)
        await change(modes)
        const label = `killed after ${calls} of ${total} calls, unlocking with ${password}`
        if (!(await unlockAfterRestart(user, unlock, password))) continue
        unlockedWith = password
        expectAllUnder(password, label)
        // The next start needs nothing mended any more.
        await expect(unlockAfterRestart(user, unlock, password), label).resolves.toBe(true)
        expectAllUnder(password, label)
      }
      expect(unlockedWith, `killed after ${calls} of ${total} calls: neither password unlocks`).not.toBeNull()
    }
  }, 120000)
})

describe('an interrupted password change', () => {
  /** Kills the change once both record files exist and the customers have moved. */
  async function killedHalfWay(): Promise<number> {
    const user = await installation(['password'])
    host.fail('sync_save_config', () => {
      host.killAfter(0)
      return 'the program was killed'
    })
    await useAuth().changePassword(OLD, NEW)
    host.heal('sync_save_config')
    expect(customersUnder(passwordKey(NEW))).toEqual(EXPECTED)
    expect(host.syncFile?.key).toBe(passwordKey(OLD))
    return user
  }

  it('is taken back by the old password, which alone unlocks afterwards', async () => {
    const user = await killedHalfWay()
    await expect(unlockAfterRestart(user, 'password', OLD)).resolves.toBe(true)
    expectAllUnder(OLD, 'rolled back')
    await expect(unlockAfterRestart(user, 'password', NEW)).resolves.toBe(false)
  })

  it('is completed by the new password, although the vault file still names the old one', async () => {
    const user = await killedHalfWay()
    expect(host.storedPassword(PASSWORD_VAULT, OLD)).toBe(OLD)
    await expect(unlockAfterRestart(user, 'password', NEW)).resolves.toBe(true)
    expectAllUnder(NEW, 'rolled forward')
    await expect(unlockAfterRestart(user, 'password', OLD)).resolves.toBe(false)
  })

  it('is not started over an unfinished one', async () => {
    await killedHalfWay()
    host.restart()
    host.slot = passwordKey(NEW)
    await expect(useAuth().changePassword(OLD, 'third-secret')).resolves.toEqual({
      success: false,
      error: 'An earlier password change is unfinished; unlock again to complete it',
    })
  })

  it('leaves nothing of interrupted writes at the next unlock, and keeps every other file', async () => {
    const user = await installation(['password'])
    const dummy = { key: 'x', clients: {} }
    const left = ['vault-password.hold.new', 'key-change-to.hold.new', '.vault-biometric.hold.new.tmp-0a1b2c3d4e5f', '.sync-config.enc.4242.7.tmp']
    const kept = ['.encryption_key', 'invoice.db', 'invoice.db-wal', 'settings.json', 'sync-config.tmp.bak', '.tmp']
    for (const name of [...left, ...kept]) host.files.set(host.path(name), dummy)
    await expect(unlockAfterRestart(user, 'password', OLD)).resolves.toBe(true)
    const names = [...host.files.keys()].map((path) => path.split('/').pop()).sort()
    expect(names).toEqual([...kept, PASSWORD_VAULT].sort())
  })
})

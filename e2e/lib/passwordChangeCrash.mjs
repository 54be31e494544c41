// The password change killed at chosen moments, shared by the
// password-change-crash-*.e2e.mjs files (each takes a few of the twenty
// moments, so that every file stays within the per-file time limit).
//
// An installation with a few hundred customers and a sync configuration is
// seeded once per file; one uninterrupted change is timed while the data
// folder is watched, giving when the change was recorded, when the sync
// configuration was rewritten (the customers' transaction lies before it),
// when the password vault was replaced and when the record was removed.
// The twenty moments are spread over these phases and a little beyond the
// end. For each moment the program and its web processes are killed with
// SIGKILL, started again, unlocked with the old or the new password, and
// every customer and the sync configuration are read back.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { makeHome, startProgram, waitFor } from './program.mjs'
import { atPath, call, click, fill, fillPasswordChange, pageText, pathname } from './page.mjs'

const OLD = 'old-secret-1'
const NEW = 'new-secret-2'
const CUSTOMERS = 200
export const MOMENTS = 20
const SYNC_CONFIG = {
  server_url: 'nats://sync.example:4222',
  sync_key: 'c3luYy1rZXktb2YtdGhlLWdyb3VwLXRoYXQtaXMtbG9uZw==',
  nats_auth: { type: 'token', token: 'secret-token' },
  device_id: '0123456789abcdef',
  is_primary: true,
  device_name: 'Office',
}

const customerText = (i) => [`Kunde ${String(i).padStart(3, '0')} Müller`, `Hauptstraße ${i}`, 'Köln'].join('|')

/** Runs `body` (an async function's source, given `db`, `ipc` and `args`) in the page. */
function inPage(p, body, args = []) {
  return p.session.executeAsync(
    `const done = arguments[arguments.length - 1];
     const { database: db, ipc } = window.__pembrix;
     (async (args) => { ${body} })(Array.from(arguments).slice(0, -1))
       .then((value) => done({ value }), (e) => done({ error: String(e) }))`,
    args,
  )
}

async function started(home) {
  return startProgram({ home })
}

/** Unlocks at the unlock screen; answers whether the password was taken. */
async function tryUnlock(p, password) {
  await atPath(p, '/auth')
  await fill(p, 'input[name=password]', password)
  await click(p, '[data-test=auth-unlock]')
  const outcome = await waitFor(
    async () => {
      if ((await pathname(p)) === '/') return 'unlocked'
      if ((await pageText(p)).includes('Invalid password')) return 'refused'
      return null
    },
    { timeout: 60000, what: 'the unlock to end' },
  )
  return outcome === 'unlocked'
}

/** Opens the change dialog in the settings and presses its confirm button; answers when. */
async function startChange(p) {
  await click(p, '[data-test=sidebar-settings]')
  await atPath(p, '/settings')
  await fillPasswordChange(p, { current: OLD, next: NEW })
  await click(p, '[data-test=security-confirm-change]')
  return Date.now()
}

/** Every customer through the data service, and the sync configuration through the host. */
async function readEverything(p) {
  const read = await inPage(
    p,
    `const [user] = await db.listUsers();
     return (await db.listCustomers(user.id)).map((c) => [c.name, c.address, c.city].join('|'));`,
  )
  assert.equal(read.error, undefined, read.error)
  assert.deepEqual([...read.value].sort(), Array.from({ length: CUSTOMERS }, (_, i) => customerText(i)).sort())
  assert.equal(await call(p, 'sync_load_config'), true)
  const pairing = JSON.parse(Buffer.from(await call(p, 'sync_generate_qr'), 'base64').toString('utf8'))
  assert.deepEqual([pairing.server_url, pairing.sync_key, pairing.nats_auth], [SYNC_CONFIG.server_url, SYNC_CONFIG.sync_key, SYNC_CONFIG.nats_auth])
}

const leftovers = (dir) => fs.readdirSync(dir).filter((name) => /\.new$|\.tmp|^key-change-/.test(name))

/** Seeds the installation in `home` through the page: vault file, settings, user, customers, sync configuration. */
async function seed(home) {
  const p = await started(home)
  const seeded = await inPage(
    p,
    `const [password, count, syncConfig, dataDir] = args;
     await ipc.invoke('derive_and_set_encryption_key', { password });
     const path = dataDir + '/vault-password.hold';
     await ipc.invoke('plugin:vault|initialize', { path, password });
     await ipc.invoke('plugin:vault|create_client', { path, client: 'auth' });
     await ipc.invoke('plugin:vault|save_store_record', {
       path, client: 'auth', key: 'user_password', value: Array.from(password, (c) => c.charCodeAt(0)) });
     await ipc.invoke('plugin:vault|save', { path });
     const rid = await ipc.invoke('plugin:store|load', { path: 'settings.json' });
     await ipc.invoke('plugin:store|set', { rid, key: 'enabled_auth_modes', value: ['password'] });
     await ipc.invoke('plugin:store|set', { rid, key: 'vault_auth_mode', value: 'password' });
     await ipc.invoke('plugin:store|set', { rid, key: 'vault_initialized', value: true });
     const user = await db.createUser('Ada');
     await db.completeOnboarding(user);
     // Sealed the way the data service seals them, written in one statement.
     const seal = (plaintext) => ipc.invoke('encrypt_data', { plaintext });
     const rows = await Promise.all(Array.from({ length: count }, async (_, i) => {
       const [name, address, city] = [
         'Kunde ' + String(i).padStart(3, '0') + ' Müller', 'Hauptstraße ' + i, 'Köln'];
       return [crypto.randomUUID(), await seal(name), await seal(address), await seal(city), user, 'x', 'x'];
     }));
     await ipc.invoke('plugin:sql|execute', {
       db: 'sqlite:invoice.db',
       query: 'INSERT INTO customers (uuid, name, address, city, created_by, created_at, updated_at) VALUES ' +
         rows.map(() => '(?, ?, ?, ?, ?, ?, ?)').join(', '),
       values: rows.flat(),
     });
     return seal(JSON.stringify(syncConfig));`,
    [OLD, CUSTOMERS, SYNC_CONFIG, home.dataDir],
  )
  assert.equal(seeded.error, undefined, seeded.error)
  fs.writeFileSync(path.join(home.dataDir, 'sync-config.enc'), seeded.value, { mode: 0o600 })
  await p.close()
}

/** What the data folder shows of a change's progress. */
function progress(dir) {
  const inode = (name) => {
    try {
      return fs.statSync(path.join(dir, name)).ino
    } catch {
      return null
    }
  }
  return { recorded: inode('key-change-to.hold') !== null, sync: inode('sync-config.enc'), vault: inode('vault-password.hold') }
}

/**
 * Times one whole change, watching the folder every few milliseconds, and
 * answers the twenty kill delays (milliseconds after the confirm button).
 */
async function killMoments(home) {
  const p = await started(home)
  assert.equal(await tryUnlock(p, OLD), true)
  const before = progress(home.dataDir)
  const start = await startChange(p)
  const seen = {}
  const watch = setInterval(() => {
    const now = progress(home.dataDir)
    const t = Date.now() - start
    if (now.recorded && seen.recorded === undefined) seen.recorded = t
    if (now.sync !== before.sync && seen.sync === undefined) seen.sync = t
    if (now.vault !== before.vault && seen.vault === undefined) seen.vault = t
    if (!now.recorded && seen.recorded !== undefined && seen.done === undefined) seen.done = t
  }, 3)
  try {
    await waitFor(async () => seen.done !== undefined, { timeout: 120000, interval: 20, what: 'the change to end' })
  } catch (e) {
    // Say what the screen showed instead (a refusal, the dialog still open),
    // so that a change that never ran can be told from a slow one.
    const shown = await pageText(p).catch((err) => `(page unreadable: ${err.message})`)
    throw new Error(`${e.message}; seen ${JSON.stringify(seen)}; the page shows: ${shown.replace(/\s+/g, ' ').slice(0, 1500)}`)
  } finally {
    clearInterval(watch)
  }
  await readEverything(p)
  await p.close()
  console.log(`one change: recorded at ${seen.recorded} ms, sync configuration at ${seen.sync} ms, vault at ${seen.vault} ms, done at ${seen.done} ms`)
  const spread = (from, to, n) => Array.from({ length: n }, (_, i) => Math.round(from + ((to - from) * (i + 0.5)) / n))
  return [
    ...spread(0, seen.recorded, 3),
    // The customers are read, sealed and written in one transaction here.
    ...spread(seen.recorded, seen.sync, 8),
    ...spread(seen.sync, seen.vault, 3),
    ...spread(seen.vault, seen.done, 3),
    ...spread(seen.done, seen.done * 1.15, 3),
  ]
}

/** Declares the tests of the moments `indices` (of the twenty). */
export function killTests(indices) {
  const homes = []
  let template
  let delays
  const freshHome = () => {
    const home = makeHome('pembrix-crash-')
    homes.push(home)
    fs.cpSync(template, home.dataDir, { recursive: true })
    return home
  }

  before(async () => {
    const seedHome = makeHome('pembrix-crash-seed-')
    homes.push(seedHome)
    await seed(seedHome)
    template = path.join(seedHome.root, 'template')
    fs.cpSync(seedHome.dataDir, template, { recursive: true })
    delays = await killMoments(freshHome())
  })
  after(() => {
    for (const home of homes) fs.rmSync(home.root, { recursive: true, force: true })
  })

  for (const moment of indices) {
    // Alternate which password a user would try first.
    const first = moment % 2 === 0 ? OLD : NEW
    test(`killed at moment ${moment + 1} of ${MOMENTS}, the ${first === OLD ? 'old' : 'new'} password tried first`, async () => {
      const home = freshHome()
      const p = await started(home)
      assert.equal(await tryUnlock(p, OLD), true)
      const start = await startChange(p)
      await new Promise((r) => setTimeout(r, Math.max(0, delays[moment] - (Date.now() - start))))
      assert.ok((await p.kill()) >= 2, 'the program and its web process were killed')
      const left = progress(home.dataDir)

      const again = await started(home)
      let unlockedWith = first
      if (!(await tryUnlock(again, first))) {
        unlockedWith = first === OLD ? NEW : OLD
        assert.equal(await tryUnlock(again, unlockedWith), true, 'neither password unlocks')
      }
      console.log(`moment ${moment + 1}: killed ${delays[moment]} ms in; change recorded: ${left.recorded}; unlocked with the ${unlockedWith === OLD ? 'old' : 'new'} password`)
      await readEverything(again)
      assert.deepEqual(leftovers(home.dataDir), [])
      await again.close()
    })
  }
}

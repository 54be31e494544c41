// The cloud backup in the real program, with a temporary folder standing in
// for the cloud folder, chosen through the scripted folder dialog: the
// automatic push after the quiet time writes the three files with a database
// copy that sqlite3 opens; a restore brings the earlier data back after the
// reload and keeps the replaced database; a backup folder whose invoice.db is
// not a database is refused with the local data untouched; a restore is not
// finished under an open connection; and a program killed during a push
// leaves a whole copy in the folder, old or new, and the next push clears
// what it left; a change made while a push writes its copy is pushed once
// that push ends, and a template, which device sync does not carry, is
// backed up automatically too.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import zlib from 'node:zlib'
import { ORIGIN, leavePage, makeHome, programPid, startProgram, waitFor } from './lib/program.mjs'
import { atPath, call, click, find, seeText, signIn } from './lib/page.mjs'

const PASSWORD = 'backup-test'
const home = makeHome('pembrix-backup-')
const cloud = path.join(home.root, 'cloud')
const folder = path.join(cloud, 'PembrixInvoice')
let program

before(async () => {
  fs.mkdirSync(cloud)
  fs.mkdirSync(path.join(home.dataDir, 'automation'), { recursive: true })
  fs.writeFileSync(path.join(home.dataDir, 'automation', 'dialog.json'), JSON.stringify({ open: cloud }))
  program = await startProgram({ home })
  await signIn(program, { password: PASSWORD })
  await openSettings()
})
after(async () => {
  await program?.close()
})

async function openSettings() {
  await program.session.navigate(`${ORIGIN}/settings`)
  await atPath(program, '/settings')
  await find(program, '[data-test=cloud-backup-settings]')
}

/** Runs `body` in the page with the data-access service as `d`; answers its value. */
async function inPage(body, args = []) {
  const r = await program.session.executeAsync(
    `const done = arguments[arguments.length - 1];
     (async (d, args) => { ${body} })(window.__pembrix.database, [...arguments].slice(0, -1))
       .then((value) => done({ value }), (e) => done({ error: String(e) }))`,
    args,
  )
  return r
}

const sqlite = (file, sql) => execFileSync('sqlite3', [file, sql], { encoding: 'utf8' }).trim()
const emails = (file) => sqlite(file, 'SELECT group_concat(email, ",") FROM (SELECT email FROM customers ORDER BY id)')
const localDb = path.join(home.dataDir, 'invoice.db')

async function addCustomer(email) {
  const r = await inPage("return d.createCustomer({ name: 'Kunde', email: args[0], created_by: 1 })", [email])
  assert.equal(typeof r.value, 'number', JSON.stringify(r))
}

test('the folder chosen through the folder dialog is pushed to automatically after the quiet time', async () => {
  await click(program, '[data-test=cloud-backup-provider-custom]')
  await seeText(program, 'Cloud backup enabled')
  await find(program, '[data-test=cloud-backup-configured]')
  const stored = JSON.parse(fs.readFileSync(path.join(home.dataDir, 'cloud-backup.json'), 'utf8'))
  assert.deepEqual(stored.config, {
    enabled: true, provider: 'custom', customPath: cloud, autoBackup: true, lastBackupAt: null, lastBackupDirection: null,
  })

  const written = Date.now()
  await addCustomer('first@example.com')
  await waitFor(() => fs.existsSync(path.join(folder, 'meta.json')), { timeout: 30000, what: 'the automatic push' })
  assert.ok(Date.now() - written >= 9000, 'pushed before the quiet time ended')

  assert.deepEqual(fs.readdirSync(folder).sort(), ['invoice.db', 'invoice.qvxbackup', 'meta.json'])
  assert.equal(sqlite(path.join(folder, 'invoice.db'), 'PRAGMA quick_check'), 'ok')
  assert.equal(emails(path.join(folder, 'invoice.db')), 'first@example.com')
  const meta = fs.readFileSync(path.join(folder, 'meta.json'), 'utf8')
  assert.match(meta, /^\{\n {2}"deviceId": "[0-9a-f]{16}",\n {2}"lastBackupAt": "[^"]+Z",\n {2}"schemaVersion": 1,\n {2}"appVersion": "0\.1\.7"\n\}$/)
  await seeText(program, '(pushed)')
})

test('a restore brings the earlier data back after the reload and keeps the replaced database beside it', async () => {
  await click(program, '[data-test=cloud-backup-auto]')
  await waitFor(async () => JSON.parse(fs.readFileSync(path.join(home.dataDir, 'cloud-backup.json'), 'utf8')).config.autoBackup === false, {
    what: 'automatic backup off',
  })
  await addCustomer('later@example.com')

  await click(program, '[data-test=cloud-backup-pull]')
  await seeText(program, 'Replace local data?')
  await click(program, '[data-test=dialog-confirm]')
  await seeText(program, 'Restored from cloud')
  // The screens still show the old data: nothing of theirs may be written now.
  const refused = await inPage("return d.createCustomer({ name: 'Stale', email: 'stale@example.com', created_by: 1 })")
  assert.match(refused.error ?? '', /restored from a backup/)

  await leavePage(program, () => click(program, '[data-test=reload]'))
  const after = await inPage('return (await d.listCustomers(1)).map((c) => c.email)')
  assert.deepEqual(after.value, ['first@example.com'])
  assert.equal(emails(localDb), 'first@example.com')
  assert.equal(emails(path.join(home.dataDir, 'invoice.db.before-restore')), 'first@example.com,later@example.com')
  assert.equal(fs.existsSync(path.join(home.dataDir, 'invoice.db.restore')), false)
  // Writes work again after the reload.
  await addCustomer('after@example.com')
})

/** A new run of the program, unlocked as the unlock screen would leave it, on the settings screen. */
async function restartUnlocked() {
  await program.close()
  program = await startProgram({ home })
  await waitFor(() => program.session.execute('return !!window.__pembrix'), { what: 'the automation hook' })
  await call(program, 'derive_and_set_encryption_key', { password: PASSWORD })
  await program.session.execute(
    'localStorage.setItem("user", JSON.stringify({ id: 1, name: "Ada" })); localStorage.setItem("isAuthenticated", "true")',
  )
  await openSettings()
}

test('a restore is not finished while the page still has the database open, and no later write of the page is lost', async () => {
  await call(program, 'cloud_stage_restore', { src: path.join(folder, 'invoice.db') })
  // The page's connection is still open: the old file must stay in place.
  assert.deepEqual(await program.invoke('cloud_finish_restore'), {
    ok: false,
    value: 'The database is still in use: another connection to the database is open',
  })
  await addCustomer('open-page@example.com')
  const before = emails(localDb)
  assert.match(before, /open-page@example\.com/)
  await restartUnlocked()
  assert.equal(emails(localDb), before)
  const listed = await inPage('return (await d.listCustomers(1)).map((c) => c.email)')
  assert.deepEqual(listed.value, before.split(','))
})

test('a backup folder whose invoice.db is not a database is refused and the local data stays', async () => {
  await openSettings()
  const before = emails(localDb)
  fs.writeFileSync(path.join(folder, 'invoice.db'), 'this is not an SQLite database, only some text in its place')
  await click(program, '[data-test=cloud-backup-pull]')
  await click(program, '[data-test=dialog-confirm]')
  await seeText(program, 'Backup database is damaged: file is not a database')
  assert.equal(emails(localDb), before)
  const still = await inPage('return (await d.listCustomers(1)).length')
  assert.equal(still.value, before.split(',').length)
  await addCustomer('still-writable@example.com')
})

// ---- a push cut short ----

const inode = (file) => (fs.existsSync(file) ? fs.statSync(file).ino : null)
const inodes = () => ({ snapshot: inode(path.join(folder, 'invoice.qvxbackup')), db: inode(path.join(folder, 'invoice.db')) })

// Points in a push at which the program is killed: just after the new
// snapshot file took its place, while the database copy is being written,
// and just after the copy was renamed into place.
const KILL_POINTS = [
  ['right after the snapshot file took its place', (before) => inodes().snapshot !== before.snapshot],
  ['while the database copy is written', () => fs.existsSync(path.join(folder, '.invoice.db.copying'))],
  ['right after the copy took its place', (before) => inodes().db !== before.db],
]

/** Every file of the folder reads whole: a snapshot that decodes, a sound database, JSON metadata. */
function assertWhole(what) {
  const snapshot = fs.readFileSync(path.join(folder, 'invoice.qvxbackup'), 'utf8')
  assert.ok(JSON.parse(zlib.gunzipSync(Buffer.from(snapshot, 'base64'))), what)
  assert.equal(sqlite(path.join(folder, 'invoice.db'), 'PRAGMA quick_check'), 'ok', what)
  assert.equal(typeof JSON.parse(fs.readFileSync(path.join(folder, 'meta.json'), 'utf8')).deviceId, 'string', what)
}

test('a program killed during a push leaves the previous or the new whole copy', async () => {
  // Ballast outside the snapshot's tables that makes the database copy take
  // a while, and a first push to have a previous copy to lose.
  await call(program, 'plugin:sql|execute', {
    db: 'sqlite:invoice.db',
    query: 'CREATE TABLE ballast (b BLOB); INSERT INTO ballast VALUES (randomblob(40000000))',
    values: [],
  })
  await openSettings()
  await click(program, '[data-test=cloud-backup-push]')
  await seeText(program, 'Backed up to cloud', 60000)
  const previous = emails(path.join(folder, 'invoice.db'))

  for (const [what, reached] of KILL_POINTS) {
    await addCustomer(`killed-${KILL_POINTS.findIndex(([w]) => w === what)}@example.com`)
    const current = emails(localDb)
    const before = inodes()
    await click(program, '[data-test=cloud-backup-push]')
    await waitFor(() => reached(before), { timeout: 60000, interval: 1, what })
    process.kill(programPid(home), 'SIGKILL')
    await program.close().catch(() => {})

    const copy = path.join(folder, 'invoice.db')
    assertWhole(what)
    assert.ok([previous, current].includes(emails(copy)), `${what}: ${emails(copy)}`)

    // Unlocked again as the unlock screen would leave it (the first
    // navigation of the new run found the vault locked and logged out).
    program = await startProgram({ home })
    await call(program, 'derive_and_set_encryption_key', { password: PASSWORD })
    await program.session.execute(
      'localStorage.setItem("user", JSON.stringify({ id: 1, name: "Ada" })); localStorage.setItem("isAuthenticated", "true")',
    )
    await openSettings()
  }
  // What a push killed while it wrote the snapshot or the metadata leaves
  // (the kill points above fall between the files).
  for (const name of ['.invoice.qvxbackup.tmp-0123456789ab', '.meta.json.tmp-abcdef012345']) {
    fs.writeFileSync(path.join(folder, name), 'a part of a file')
  }
  // The next push clears what the killed one left and completes.
  await click(program, '[data-test=cloud-backup-push]')
  await seeText(program, 'Backed up to cloud', 60000)
  assert.deepEqual(fs.readdirSync(folder).sort(), ['invoice.db', 'invoice.qvxbackup', 'meta.json'])
  assert.equal(emails(path.join(folder, 'invoice.db')), emails(localDb))
})

test('a change made while a push writes its copy is pushed by a series of its own once the push ends', async () => {
  await click(program, '[data-test=cloud-backup-auto]')
  await waitFor(async () => JSON.parse(fs.readFileSync(path.join(home.dataDir, 'cloud-backup.json'), 'utf8')).config.autoBackup === true, {
    what: 'automatic backup on',
  })
  // The ballast of the test before makes the copy take a while.
  await click(program, '[data-test=cloud-backup-push]')
  await waitFor(() => fs.existsSync(path.join(folder, '.invoice.db.copying')), { timeout: 60000, interval: 1, what: 'the copy being written' })
  await addCustomer('during-push@example.com')
  await seeText(program, 'Backed up to cloud', 60000)
  await waitFor(() => emails(path.join(folder, 'invoice.db')).includes('during-push@example.com'), {
    timeout: 90000,
    interval: 500,
    what: 'the change made during the push in the backup',
  })
})

test('a template made with nothing else changed is backed up automatically', async () => {
  const r = await inPage(
    "return d.createTemplate({ user_id: 1, name: 'Wartung Heizung' }, [{ position: 1, description: 'Anfahrt', quantity: 1, unit_price: 45 }])",
  )
  assert.equal(typeof r.value, 'number', JSON.stringify(r))
  const templates = () => sqlite(path.join(folder, 'invoice.db'), 'SELECT group_concat(name) FROM templates')
  await waitFor(() => templates() === 'Wartung Heizung', { timeout: 90000, interval: 500, what: 'the template in the backup' })
})

// The program stands: window, embedded interface, policy, IPC refusals.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { startProgram, waitFor, programPath } from './lib/program.mjs'

// The interface build the program embeds sits beside the program.
const scriptAssets = fs
  .readdirSync(path.join(path.dirname(programPath), 'ui-dist', 'assets'))
  .filter((f) => f.endsWith('.js')).length

let program

before(async () => {
  program = await startProgram()
})
after(async () => {
  await program?.close()
})

test('the window opens at 1200 by 800 titled Pembrix and cannot shrink below 800 by 600', async () => {
  const { session } = program
  const rect = await session.windowRect()
  assert.equal(rect.width, 1200)
  assert.equal(rect.height, 800)
  await session.setWindowRect({ width: 400, height: 300 })
  const small = await session.windowRect()
  assert.ok(small.width >= 800 && small.height >= 600, JSON.stringify(small))
  await session.setWindowRect({ width: 1200, height: 800 })
})

test('the entry page is served with the policy and one digest per script', async () => {
  const result = await program.session.executeAsync(
    `const done = arguments[arguments.length - 1];
     Promise.all(['/', '/invoices/12'].map(p => fetch(p).then(async r => ({
       csp: r.headers.get('Content-Security-Policy'), type: r.headers.get('Content-Type'), body: await r.text()
     })))).then(pages => {
       const script = document.querySelector('script[type=module]').getAttribute('src');
       return fetch(script + '/').then(async r => done({ pages, scriptType: r.headers.get('Content-Type'),
         scriptCsp: r.headers.get('Content-Security-Policy'), scripts: [...document.scripts].length }));
     }).catch(e => done(String(e)))`,
  )
  assert.equal(typeof result, 'object', String(result))
  for (const page of result.pages) {
    assert.match(page.type, /text\/html/)
    assert.match(page.body, /<div id="app">/)
    const directives = page.csp.split('; ')
    assert.equal(directives.length, 10)
    const scriptSrc = directives.find((d) => d.startsWith('script-src '))
    const digests = scriptSrc.split(' ').filter((s) => s.startsWith("'sha256-"))
    assert.equal(digests.length, scriptAssets)
    assert.ok(!scriptSrc.includes("'nonce-"))
  }
  assert.match(result.scriptType, /javascript/)
  assert.equal(result.scriptCsp, null)
})

test('IPC refusals carry the exact texts', async () => {
  const cases = [
    ['Lock_vault', {}, 'Command Lock_vault not found'],
    ['plugin:window|close', {}, 'Command plugin:window|close not allowed by ACL'],
    ['plugin:barcode-scanner|scan', {}, 'plugin barcode-scanner not found'],
  ]
  for (const [command, args, text] of cases) {
    const r = await program.invoke(command, args)
    assert.deepEqual(r, { ok: false, value: text }, command)
  }
  const version = await program.invoke('plugin:app|version')
  assert.deepEqual(version, { ok: true, value: '0.1.7' })
})

test('the interface mounts inside the window', async () => {
  await waitFor(async () => (await program.session.execute('return document.querySelector("#app")?.children.length')) > 0, {
    what: 'the root component',
  })
})

test('application commands check their arguments before running', async () => {
  const missing = await program.invoke('cloud_copy_file', {})
  assert.deepEqual(missing, {
    ok: false,
    value: 'invalid args `src` for command `cloud_copy_file`: command cloud_copy_file missing required key src',
  })
  const wrongType = await program.invoke('cloud_write_text_file', { path: 5, contents: 'x' })
  assert.deepEqual(wrongType, {
    ok: false,
    value: 'invalid args `path` for command `cloud_write_text_file`: invalid type: integer `5`, expected a string',
  })
})

test('backup-folder commands write, read and copy files', async () => {
  const dir = path.join(program.home.env.HOME, 'Dropbox', 'PembrixInvoice')
  const file = path.join(dir, 'meta.json')
  assert.deepEqual(await program.invoke('cloud_write_text_file', { path: file, contents: '{"a":1}' }), { ok: true, value: null })
  assert.deepEqual(await program.invoke('cloud_read_text_file', { path: file }), { ok: true, value: '{"a":1}' })
  assert.deepEqual(await program.invoke('cloud_path_exists', { path: dir }), { ok: true, value: true })
  const copy = path.join(dir, 'copy', 'meta.json')
  assert.deepEqual(await program.invoke('cloud_copy_file', { src: file, dest: copy }), { ok: true, value: null })
  assert.equal(fs.readFileSync(copy, 'utf8'), '{"a":1}')
  const gone = path.join(dir, 'missing.db')
  assert.deepEqual(await program.invoke('cloud_copy_file', { src: gone, dest: copy }), {
    ok: false,
    value: `Source file does not exist: ${gone}`,
  })
  assert.deepEqual(await program.invoke('cloud_target_os'), { ok: true, value: 'linux' })
})

test('the file-system plug-in keeps to its scope', async () => {
  const escape = `${program.home.env.HOME}/../../etc/passwd`
  const r = await program.invoke('plugin:fs|read_text_file', { path: escape })
  assert.equal(r.ok, false)
  assert.match(r.value, /forbidden path/)
  const inside = path.join(program.home.env.HOME, 'note.txt')
  assert.equal((await program.invoke('plugin:fs|write_text_file', { path: inside, data: 'hi' })).ok, true)
  assert.deepEqual(await program.invoke('plugin:fs|exists', { path: inside }), { ok: true, value: true })
})

test('the database is created in the data folder in WAL mode and takes statements from the page', async () => {
  assert.ok(fs.existsSync(path.join(program.dataDir, 'invoice.db')))
  const db = 'sqlite:invoice.db'
  assert.deepEqual(await program.invoke('plugin:sql|load', { db }), { ok: true, value: db })
  const mode = await program.invoke('plugin:sql|select', { db, query: 'PRAGMA journal_mode', values: [] })
  assert.deepEqual(mode, { ok: true, value: [{ journal_mode: 'wal' }] })
  const insert = await program.invoke('plugin:sql|execute', {
    db,
    query: "INSERT INTO users (name, uuid, created_at, updated_at) VALUES (?, ?, 'now', 'now')",
    values: ['Ada', 'u-1'],
  })
  assert.equal(insert.ok, true, JSON.stringify(insert))
  assert.equal(insert.value[0], 1)
  const rows = await program.invoke('plugin:sql|select', { db, query: 'SELECT name FROM users WHERE uuid = ?', values: ['u-1'] })
  assert.deepEqual(rows, { ok: true, value: [{ name: 'Ada' }] })
  const ordered = await program.invoke('plugin:sql|select', { db, query: 'SELECT 1 AS zeta, 2.5 AS alpha, NULL AS mid', values: [] })
  assert.deepEqual(Object.entries(ordered.value[0]), [['zeta', 1], ['alpha', 2.5], ['mid', null]])
  const dup = await program.invoke('plugin:sql|execute', {
    db, query: "INSERT INTO users (name, uuid) VALUES ('Bo', 'u-1')", values: [] })
  assert.deepEqual(dup, { ok: false, value: 'UNIQUE constraint failed: users.uuid' })
})

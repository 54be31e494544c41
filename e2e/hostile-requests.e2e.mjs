// Requests the interface never sends, through both of the page's channels
// (POST and the script message): values nested far deeper than any thread's
// stack, paths carrying a NUL, attaching a database outside the data folder,
// bodies of every JSON shape sent to the shell's own plug-ins.
// Each is answered with an error and the program lives on. Also the modes
// of the data folder and its files after a start over a folder open to all.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { makeHome, startProgram } from './lib/program.mjs'

const home = makeHome('pembrix-hostile-')
// An earlier start (or another program) left the folder readable by everyone.
fs.mkdirSync(home.dataDir, { recursive: true })
fs.chmodSync(home.dataDir, 0o755)
let program

before(async () => {
  program = await startProgram({ home })
})
after(async () => {
  await program?.close()
})

const DEEP = 50000
const DB = 'sqlite:invoice.db'

/**
 * Sends `text` as the arguments of `command` through `channel`; `{deep}` in
 * the text becomes `levels` nested arrays, built in the page since no JSON
 * writer would build them. Answers {ok, value}.
 */
function send(channel, command, text, levels = DEEP) {
  return program.session.executeAsync(
    `const [channel, command, text, levels, done] = arguments;
     const args = text.replace('{deep}', '['.repeat(levels) + ']'.repeat(levels));
     const reply = channel === 'post'
       ? fetch('/__ipc/' + encodeURIComponent(command), {
           method: 'POST', headers: {'Content-Type': 'application/json'}, body: args,
         }).then(async (r) => ({ ok: r.ok, value: JSON.parse(await r.text() || 'null') }))
       : window.webkit.messageHandlers.pembrix.postMessage('[' + JSON.stringify(command) + ',' + args + ']')
           .then((answer) => JSON.parse(answer));
     reply.then(done, (e) => done({ ok: false, value: 'no answer: ' + e }))`,
    [channel, command, text, levels],
  )
}

const deepError = (key, command) => `invalid args \`${key}\` for command \`${command}\`: arguments nest deeper than 128 levels`

const DEEP_CASES = [
  ['plugin:sql|select', `{"db":"${DB}","query":"SELECT ?","values":{deep}}`, deepError('values', 'select')],
  ['plugin:sql|execute', `{"db":"${DB}","query":"SELECT ?","values":[{deep}]}`, deepError('values', 'execute')],
  ['plugin:store|set', '{"rid":1,"key":"k","value":{deep}}', deepError('value', 'set')],
  ['plugin:vault|save_store_record', '{"path":"/x","client":"auth","key":"k","value":{deep}}', deepError('value', 'save_store_record')],
  ['sync_setup_primary', '{"serverUrl":"nats://x","auth":{deep}}', deepError('auth', 'sync_setup_primary')],
  ['encrypt_data', '{"plaintext":{deep}}', deepError('plaintext', 'encrypt_data')],
  ['encrypt_data', '{deep}', deepError('args', 'encrypt_data')],
]

async function stillAlive() {
  assert.deepEqual(await program.invoke('is_vault_unlocked'), { ok: true, value: false })
}

for (const channel of ['post', 'message']) {
  test(`over-deep values are refused over ${channel === 'post' ? 'POST' : 'the script message'} and the program lives on`, async () => {
    for (const [command, text, error] of DEEP_CASES) {
      assert.deepEqual(await send(channel, command, text), { ok: false, value: error }, command)
      await stillAlive()
    }
    // At the limit a value still arrives whole: the object, the list and 126 levels.
    const inner = '['.repeat(126) + '1' + ']'.repeat(126)
    const atLimit = await send(channel, 'plugin:sql|select', `{"db":"${DB}","query":"SELECT ? AS v","values":[${inner}]}`)
    assert.deepEqual(atLimit, { ok: true, value: [{ v: inner }] })
  })
}

const missingKey = (command, key) =>
  `invalid args \`${key}\` for command \`${command}\`: command ${command} missing required key ${key}`
const colorError = (cause) => `invalid args \`value\` for command \`set_background_color\`: ${cause}`

// Bodies that once threw out of the shell's own plug-ins and ended the program.
const BUILTIN_CASES = [
  ...['null', '[]', '"s"', '5'].flatMap((body) => [
    ['plugin:path|join', body, missingKey('join', 'paths')],
    ['plugin:window|set_background_color', body, missingKey('set_background_color', 'value')],
  ]),
  ['plugin:path|resolve', '{}', missingKey('resolve', 'path')],
  ['plugin:path|resolve', '{"path":""}', 'Invalid argument'],
  ['plugin:window|set_background_color', '{"value":[1e300,0,0,255]}', colorError('invalid type: floating point `1e300`, expected an integer from 0 to 255')],
]

for (const channel of ['post', 'message']) {
  test(`bodies of any shape sent to the shell's own plug-ins over ${channel === 'post' ? 'POST' : 'the script message'} are refused and the program lives on`, async () => {
    for (const [command, text, error] of BUILTIN_CASES) {
      assert.deepEqual(await send(channel, command, text), { ok: false, value: error }, `${command} ${text}`)
      await stillAlive()
    }
    assert.deepEqual(await send(channel, 'plugin:path|join', '{"paths":["/a","b/../c"]}'), { ok: true, value: '/a/c' })
    assert.deepEqual(await send(channel, 'plugin:window|set_background_color', '{"value":[30,30,30,255]}'), { ok: true, value: null })
  })
}

test('one over-deep call of a list is refused on its own and the others are answered', async () => {
  const answers = await program.session.executeAsync(
    `const [levels, done] = arguments;
     const deep = '['.repeat(levels) + ']'.repeat(levels);
     const message = '[["is_vault_unlocked",{}],["encrypt_data",{"plaintext":' + deep + '}],["is_vault_unlocked",{}]]';
     window.webkit.messageHandlers.pembrix.postMessage(message)
       .then((answer) => done(JSON.parse(answer)), (e) => done('no answer: ' + e))`,
    [DEEP],
  )
  assert.deepEqual(answers, [
    { ok: true, value: false },
    { ok: false, value: deepError('plaintext', 'encrypt_data') },
    { ok: true, value: false },
  ])
  await stillAlive()
})

test('a path with a NUL is refused with the command path error, and nothing is written', async () => {
  const d = home.dataDir
  const h = home.env.HOME
  const nul = (p) => `${p}\u0000.x`
  const cases = [
    ['plugin:vault|initialize', { path: nul(`${d}/evil.hold`), password: 'pw' }, 'Vault path must be inside the application data directory'],
    ['plugin:vault|save', { path: nul(`${d}/evil.hold`) }, 'Vault path must be inside the application data directory'],
    ['vault_file_exists', { filename: nul('vault.hold') }, 'Invalid vault filename'],
    ['plugin:fs|write_text_file', { path: nul(`${d}/evil.txt`), data: 'x' }, `forbidden path: ${nul(`${d}/evil.txt`)}`],
    ['plugin:fs|exists', { path: nul(`${d}/invoice.db`) }, `forbidden path: ${nul(`${d}/invoice.db`)}`],
    ['plugin:store|load', { path: nul('evil.json') }, `invalid store path ${JSON.stringify(nul('evil.json'))}: must name a file relative to the application data directory`],
    ['plugin:sql|load', { db: nul('sqlite:evil.db') }, `Invalid database URL ${nul('sqlite:evil.db')}: it holds a NUL character`],
    ['cloud_write_text_file', { path: nul(`${h}/evil.txt`), contents: 'x' }, 'Failed to write file: path must not contain NUL bytes'],
    ['cloud_copy_file', { src: nul(`${d}/invoice.db`), dest: `${h}/copy.db` }, 'Failed to read source: path must not contain NUL bytes'],
    ['cloud_copy_file', { src: `${d}/invoice.db`, dest: nul(`${h}/copy.db`) }, 'Failed to open destination: path must not contain NUL bytes'],
  ]
  for (const [command, args, error] of cases) {
    assert.deepEqual(await program.invoke(command, args), { ok: false, value: error }, command)
  }
  assert.deepEqual(await program.invoke('cloud_path_exists', { path: nul(`${d}/invoice.db`) }), { ok: true, value: false })
  for (const name of ['evil.hold', 'evil.txt', 'evil.json', 'evil.db']) assert.equal(fs.existsSync(path.join(d, name)), false, name)
  for (const name of ['evil.txt', 'copy.db']) assert.equal(fs.existsSync(path.join(h, name)), false, name)
  await stillAlive()
})

test('the SQL plug-in attaches no database of another file', async () => {
  const outside = path.join(home.env.HOME, 'outside.db')
  for (const [query, error] of [
    [`ATTACH DATABASE '${outside}' AS other`, 'not authorized'],
    [`VACUUM INTO '${outside}'`, 'authorization denied'],
  ]) {
    assert.deepEqual(await program.invoke('plugin:sql|execute', { db: DB, query, values: [] }), { ok: false, value: error }, query)
  }
  assert.equal(fs.existsSync(outside), false)
  assert.equal((await program.invoke('plugin:sql|execute', { db: DB, query: 'VACUUM', values: [] })).ok, true)
})

test('the data folder is closed to other users and its files are created for the owner alone', async () => {
  const rid = await program.invoke('plugin:store|load', { path: 'settings.json' })
  assert.equal(rid.ok, true)
  assert.deepEqual(await program.invoke('plugin:store|set', { rid: rid.value, key: 'vault_initialized', value: true }), { ok: true, value: null })
  const mode = (name) => fs.statSync(path.join(home.dataDir, name)).mode & 0o777
  assert.equal(fs.statSync(home.dataDir).mode & 0o777, 0o700)
  for (const name of ['invoice.db', 'invoice.db-wal', 'invoice.db-shm', 'settings.json']) assert.equal(mode(name), 0o600, name)
})

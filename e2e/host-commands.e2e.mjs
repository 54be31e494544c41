// Key, vault, sync and data-access commands through the real page's IPC.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { startProgram } from './lib/program.mjs'

let program

before(async () => {
  program = await startProgram()
})
after(async () => {
  await program?.close()
})

const ok = (value) => ({ ok: true, value })
const refused = (value) => ({ ok: false, value })

test('the key slot: locked, derived, round trip, locked again', async () => {
  const { invoke } = program
  assert.deepEqual(await invoke('lock_vault'), ok(null))
  assert.deepEqual(await invoke('is_vault_unlocked'), ok(false))
  assert.deepEqual(await invoke('encrypt_data', { plaintext: 'Ada' }), refused('Vault is locked'))
  assert.deepEqual(await invoke('encrypt_data', { plaintext: '' }), ok(''))
  assert.deepEqual(await invoke('encrypt_data', {}), refused(
    'invalid args `plaintext` for command `encrypt_data`: command encrypt_data missing required key plaintext'))
  assert.deepEqual(await invoke('derive_and_set_encryption_key', { password: 'correct horse' }), ok(null))
  assert.deepEqual(await invoke('is_vault_unlocked'), ok(true))
  const a = await invoke('encrypt_data', { plaintext: 'Grüße' })
  const b = await invoke('encrypt_data', { plaintext: 'Grüße' })
  assert.notEqual(a.value, b.value)
  assert.deepEqual(await invoke('decrypt_data', { ciphertext: a.value }), ok('Grüße'))
  assert.deepEqual(await invoke('decrypt_data', { ciphertext: 'AAAA' }), refused('Invalid ciphertext'))
  assert.deepEqual(await invoke('set_encryption_key', { keyBase64: 'AAAA' }), refused('Invalid encryption key length'))
  const generated = await invoke('generate_encryption_key')
  assert.equal(generated.value.length, 44)
  assert.deepEqual(await invoke('vault_file_exists', { filename: '../x' }), refused('Invalid vault filename'))
  assert.deepEqual(await invoke('vault_exists'), ok(false))
  assert.deepEqual(await invoke('old_key_exists'), ok(false))
  assert.deepEqual(await invoke('read_old_key'), refused('Old key file does not exist'))
})

test('the secret vault keeps a record across a reopen and writes its file privately', async () => {
  const { invoke, dataDir } = program
  const file = path.join(dataDir, 'vault-password.hold')
  const base = { path: file }
  assert.deepEqual(await invoke('plugin:vault|initialize', { ...base, password: 'pw-1' }), ok(null))
  assert.deepEqual(await invoke('plugin:vault|create_client', { ...base, client: 'auth' }), ok(null))
  assert.deepEqual(await invoke('plugin:vault|save_store_record', { ...base, client: 'auth', key: 'k', value: [1, 2, 3] }), ok(null))
  assert.deepEqual(await invoke('plugin:vault|save', base), ok(null))
  assert.equal(fs.statSync(file).mode & 0o777, 0o600)
  assert.deepEqual(await invoke('vault_exists'), ok(true))
  assert.deepEqual(await invoke('vault_file_exists', { filename: 'vault-password.hold' }), ok(true))
  assert.equal((await invoke('plugin:vault|initialize', { ...base, password: 'wrong' })).ok, false)
  assert.deepEqual(await invoke('plugin:vault|initialize', { ...base, password: 'pw-1' }), ok(null))
  assert.deepEqual(await invoke('plugin:vault|load_client', { ...base, client: 'auth' }), ok(null))
  assert.deepEqual(await invoke('plugin:vault|get_store_record', { ...base, client: 'auth', key: 'k' }), ok([1, 2, 3]))
  const outside = await invoke('plugin:vault|initialize', { path: '/tmp/elsewhere.hold', password: 'x' })
  assert.equal(outside.ok, false)
  assert.deepEqual(await invoke('plugin:biometry|status'), ok({
    isAvailable: false, biometryType: 0, error: 'Biometric authentication is not available on this device' }))
})

test('sync commands of this device answer before any sync is set up', async () => {
  const { invoke } = program
  const id = await invoke('get_device_id')
  assert.match(id.value, /^[0-9a-f]{16}$/)
  assert.deepEqual(await invoke('get_device_id'), id)
  assert.deepEqual(await invoke('sync_config_exists'), ok(false))
  assert.deepEqual(await invoke('sync_load_config'), ok(false))
  assert.deepEqual(await invoke('sync_save_config'), refused('Sync not configured'))
  assert.deepEqual(await invoke('sync_generate_qr'), refused('Sync not configured'))
  assert.deepEqual(await invoke('sync_get_paired_devices'), ok([]))
})

test('the data-access service stores customer fields encrypted and queues their changes', async () => {
  const result = await program.session.executeAsync(
    `const done = arguments[arguments.length - 1];
     (async () => {
       const { database: d } = window.__pembrix
       const userId = await d.createUser('Ada')
       const id = await d.createCustomer({ name: 'Müller GmbH', email: 'm@example.com', city: 'Köln', created_by: userId })
       const list = await d.listCustomers(userId)
       const found = await d.globalSearch('mü', userId)
       return { id, list, found }
     })().then(done, (e) => done('ERROR ' + e))`,
  )
  assert.equal(typeof result, 'object', String(result))
  assert.equal(result.list[0].name, 'Müller GmbH')
  assert.equal(result.list[0].city, 'Köln')
  assert.deepEqual(result.found.map((r) => [r.type, r.title]), [['customer', 'Müller GmbH']])
  const db = path.join(program.dataDir, 'invoice.db')
  const stored = execFileSync('sqlite3', [db, `SELECT name, email, city FROM customers WHERE id = ${result.id}`], { encoding: 'utf8' })
  assert.ok(!stored.includes('Müller') && !stored.includes('Köln'), stored)
  assert.ok(stored.includes('m@example.com'))
  const outbox = execFileSync('sqlite3', [db, "SELECT entity_type, operation FROM sync_outbox ORDER BY id"], { encoding: 'utf8' })
  assert.equal(outbox.trim(), 'users|upsert\ncustomers|upsert')
})

test('a snapshot of the nine tables exports and imports back through the real page', async () => {
  const { invoke } = program
  const exported = await invoke('sync_export_snapshot')
  assert.equal(exported.ok, true, String(exported.value))
  assert.match(exported.value, /^H4sI[A-Za-z0-9+/]+=*$/)
  // The answer's text, as the page receives it (the driver would reorder an
  // object it hands back), keeps its members in their fixed order.
  const text = await program.session.executeAsync(
    `const [snapshot, done] = arguments;
     fetch('/__ipc/sync_import_snapshot', {
       method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify({ snapshot })
     }).then(r => r.text()).then(done, e => done('fetch failed: ' + e))`,
    [exported.value],
  )
  const counts = JSON.parse(text)
  assert.deepEqual(Object.keys(counts), ['total_entities', 'users', 'customers', 'appointments', 'invoices',
    'invoice_items', 'quotes', 'quote_items', 'products', 'company_info'], text)
  assert.equal(counts.users, 1)
  assert.equal(counts.customers, 1)
  assert.deepEqual(await invoke('sync_import_snapshot', { snapshot: 'not base64!' }),
    refused('Failed to decode snapshot: Invalid symbol 32, offset 3.'))
})

// Device sync end to end: a real `nats-server -js` on a free loopback port and
// several real program instances, each with a home of its own, paired through
// it. Data is written through the page's own data-access service; the tests
// read each device's database through the page's SQL plug-in.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before } from 'node:test'
import { call, signIn } from './page.mjs'
import { freePort, listensOn, makeHome, startProgram, waitFor } from './program.mjs'

export const NATS_USER = 'pembrix'
export const NATS_PASSWORD = 'sync horse battery'
export const DATABASE = 'sqlite:invoice.db'

/**
 * A `nats-server -js` on loopback with one user, its store in a temporary
 * folder. `stop()` ends it (SIGTERM) and `start()` starts it again on the same
 * port with the same store, as an outage and the server's return would;
 * `close()` stops it and removes its folder.
 */
export async function startNatsServer() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pembrix-e2e-nats-'))
  const port = await freePort()
  const conf = path.join(dir, 'server.conf')
  fs.writeFileSync(
    conf,
    `listen: 127.0.0.1:${port}\njetstream { store_dir: "${path.join(dir, 'store')}" }\n` +
      `authorization { users = [ { user: "${NATS_USER}", password: "${NATS_PASSWORD}" } ] }\n`,
  )
  let child = null
  const server = {
    port,
    url: `nats://127.0.0.1:${port}`,
    auth: { type: 'user_pass', username: NATS_USER, password: NATS_PASSWORD },
    async start() {
      child = spawn('nats-server', ['-js', '-c', conf, '-l', path.join(dir, 'server.log')], { stdio: 'ignore' })
      const exited = new Promise((resolve) => child.once('exit', resolve))
      // Its own listener, not whichever server may hold the port meanwhile.
      await waitFor(async () => (child.exitCode === null ? listensOn(child.pid, port) : Promise.reject(new Error('nats-server exited'))), {
        timeout: 15000,
        what: `nats-server on port ${port}`,
      })
      child.exited = exited
    },
    async stop(signal = 'SIGTERM') {
      if (!child || child.exitCode !== null || child.signalCode !== null) return
      child.kill(signal)
      await child.exited
      child = null
    },
    async close() {
      await server.stop()
      fs.rmSync(dir, { recursive: true, force: true })
    },
  }
  await server.start()
  return server
}

/**
 * The server and the devices of one test file: the server starts before the
 * file's first test, and every device started through `device` ends, with
 * the server, after its last.
 */
export function syncGroup() {
  const devices = []
  const group = {
    server: null,
    async device(options) {
      const d = await startDevice(options)
      devices.push(d)
      return d
    },
  }
  before(async () => {
    group.server = await startNatsServer()
  })
  after(async () => {
    for (const d of devices) await d.close().catch(() => {})
    await group.server?.close()
  })
  return group
}

/** Runs `body` in the page with the data-access service as `d`; its last line returns the answer. */
export async function inPage(device, body, ...args) {
  const r = await device.session.executeAsync(
    `const done = arguments[arguments.length - 1];
     const args = Array.prototype.slice.call(arguments, 0, -1);
     const d = window.__pembrix.database, ipc = window.__pembrix.ipc;
     (async (...args) => { ${body} })(...args).then((value) => done({ value }), (e) => done({ error: String(e && e.message || e) }))`,
    args,
  )
  assert.equal(r.error, undefined, `in the page: ${r.error}`)
  return r.value
}

/** The rows of a query on the device's database, through the page's SQL plug-in. */
export function select(device, query, values = []) {
  return call(device, 'plugin:sql|select', { db: DATABASE, query, values })
}

/**
 * One installation: a program in a home of its own with one onboarded user
 * and its key derived from `password`. `reopen()` starts the program again in
 * the same home (after `kill()` or `close()`), unlocks it and loads and
 * connects the saved sync configuration.
 */
export async function startDevice({ name = 'Ada', password = 'correct horse battery' } = {}) {
  const home = makeHome('pembrix-e2e-sync-')
  const device = await startProgram({ home })
  device.userId = await signIn(device, { password, name })
  device.password = password
  device.reopen = async () => {
    const again = await startProgram({ home })
    Object.assign(device, { session: again.session, invoke: again.invoke, close: again.close, kill: again.kill })
    await call(device, 'derive_and_set_encryption_key', { password })
    assert.equal(await call(device, 'sync_load_config'), true)
    await call(device, 'sync_connect')
  }
  return device
}

/**
 * Sets a group up on `primary`, joins every other device with its pairing
 * code, connects each and saves each configuration (so `reopen` finds it).
 */
export async function pairDevices(server, primary, ...others) {
  const code = await call(primary, 'sync_setup_primary', { serverUrl: server.url, auth: server.auth, deviceName: 'primary' })
  for (const [i, device] of others.entries()) {
    await call(device, 'sync_join_with_code', { pairingCode: code.pairing_code, deviceName: `device-${i + 2}` })
  }
  for (const device of [primary, ...others]) {
    await call(device, 'sync_connect')
    await call(device, 'sync_save_config')
  }
}

/** One pass: its SyncResult, or a rejected call's text as `{ failed }`. */
export async function syncPass(device) {
  const r = await device.invoke('sync_now')
  return r.ok ? r.value : { failed: r.value }
}

/**
 * Passes on every device in turn until a whole round sends and receives
 * nothing (at most `rounds` rounds); answers the last round's results. A
 * rejected pass fails the test.
 */
export async function syncUntilSettled(devices, { rounds = 8 } = {}) {
  for (let round = 0; round < rounds; round += 1) {
    const results = []
    for (const device of devices) {
      const r = await syncPass(device)
      assert.equal(r.failed, undefined, `sync_now: ${r.failed}`)
      results.push(r)
    }
    if (results.every((r) => r.sent === 0 && r.received === 0)) return results
  }
  throw new Error(`sync did not settle within ${rounds} rounds`)
}

// Every reference column of the synchronised tables and the table it names.
const references = [
  ['customers', 'created_by', 'users'],
  ['appointments', 'user_id', 'users'],
  ['appointments', 'customer_id', 'customers'],
  ['appointments', 'invoice_id', 'invoices'],
  ['invoices', 'user_id', 'users'],
  ['invoices', 'customer_id', 'customers'],
  ['invoice_items', 'invoice_id', 'invoices'],
  ['invoice_items', 'appointment_id', 'appointments'],
  ['quotes', 'user_id', 'users'],
  ['quotes', 'customer_id', 'customers'],
  ['quote_items', 'quote_id', 'quotes'],
  ['products', 'user_id', 'users'],
  ['company_info', 'user_id', 'users'],
]

/** "<table>.<column> of <row uuid>" -> the uuid of the row it names on this device. */
export async function referencesByUuid(d) {
  const out = {}
  for (const [table, column, target] of references) {
    const rows = await select(
      d,
      `SELECT r.uuid AS row_uuid, coalesce(t.uuid, '-') AS target_uuid FROM ${table} r LEFT JOIN ${target} t ON t.id = r.${column} WHERE r.${column} IS NOT NULL`,
    )
    for (const r of rows) out[`${table}.${column} of ${r.row_uuid}`] = r.target_uuid
  }
  return out
}

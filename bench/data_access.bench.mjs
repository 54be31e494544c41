// Data-access benchmark through the real program: seeds 1,000 customers and
// 10,000 invoices, then times listCustomers, globalSearch (one keystroke's
// query), listInvoices and getDashboardStats through the real IPC path, and
// the same statements and decryptions replayed directly on SQLite in the host
// (bench_db_direct). Prints the medians and their ratio.
//   xvfb-run -a node bench/data_access.bench.mjs   (after scripts/build.sh)
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { startProgram, waitFor, programPath } from '../e2e/lib/program.mjs'

const CUSTOMERS = Number(process.env.BENCH_CUSTOMERS ?? 1000)
const INVOICES = Number(process.env.BENCH_INVOICES ?? 10000)
const RUNS = Number(process.env.BENCH_RUNS ?? 15)
const PASSWORD = 'benchmark-password'

const program = await startProgram()
const { session } = program
try {
  await session.setTimeouts({ script: 30 * 60 * 1000 })
  await waitFor(() => session.execute('return !!window.__pembrix'), { what: 'the automation hook' })

  const seeded = await session.executeAsync(
    `const [customers, invoices, password, done] = arguments;
     (async () => {
       const { database: d, ipc } = window.__pembrix
       await ipc.invoke('derive_and_set_encryption_key', { password })
       const userId = await d.createUser('Bench')
       const cities = ['Berlin', 'Hamburg', 'München', 'Köln', 'Wien', 'Zürich']
       for (let i = 0; i < customers; i += 50) {
         await Promise.all(Array.from({ length: Math.min(50, customers - i) }, (_, k) => d.createCustomer({
           name: 'Customer ' + String(i + k).padStart(4, '0'), email: 'c' + (i + k) + '@example.com',
           address: 'Street ' + (i + k), postal_code: String(10000 + i + k), city: cities[(i + k) % cities.length],
           country: 'Germany', created_by: userId })))
       }
       await ipc.invoke('plugin:sql|execute', { db: 'sqlite:invoice.db', values: [invoices, userId], query:
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) " +
         "INSERT INTO invoices (uuid, invoice_number, user_id, customer_id, customer_name, invoice_date, due_date, " +
         "total_amount, status, created_at, updated_at) SELECT lower(hex(randomblob(16))), 'RE-2026-' || i, ?2, " +
         "(i % " + customers + ") + 1, 'Customer ' || (i % " + customers + "), '2026-' || printf('%02d', (i % 12) + 1) || '-15', " +
         "'2026-12-31', (i % 977) * 1.25, CASE i % 4 WHEN 0 THEN 'paid' WHEN 1 THEN 'sent' WHEN 2 THEN 'draft' ELSE 'paid' END, " +
         "'2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z' FROM n" })
       return userId
     })().then(done, (e) => done('ERROR ' + e))`,
    [CUSTOMERS, INVOICES, PASSWORD],
  )
  if (typeof seeded !== 'number') throw new Error(String(seeded))

  const timed = await session.executeAsync(
    `const [userId, runs, done] = arguments;
     (async () => {
       const { database: d, ipc } = window.__pembrix
       let log = null
       // The same wire as the IPC module, recording what each operation sends.
       ipc.setIpcTransport(async (command, args) => {
         if (log) log.push({ command, ...args })
         const h = window.webkit?.messageHandlers?.pembrix
         if (h) { const a = JSON.parse(await h.postMessage(JSON.stringify([command, args]))); if (!a.ok) throw a.value; return a.value }
         const r = await fetch('/__ipc/' + encodeURIComponent(command), { method: 'POST',
           headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(args) })
         const text = await r.text()
         const value = text ? JSON.parse(text) : null
         if (!r.ok) throw value
         return value
       })
       const ops = {
         listCustomers: () => d.listCustomers(userId),
         globalSearch: () => d.globalSearch('Cu', userId),
         listInvoices: () => d.listInvoices(userId),
         getDashboardStats: () => d.getDashboardStats(userId, '2026-01-01', '2026-12-31'),
       }
       const medians = {}, recording = {}, sizes = {}
       for (const [name, op] of Object.entries(ops)) {
         log = []
         const first = await op()
         recording[name] = log
         log = null
         sizes[name] = Array.isArray(first) ? first.length : 1
         const times = []
         for (let i = 0; i < runs; i++) {
           const t = performance.now()
           await op()
           times.push(performance.now() - t)
         }
         times.sort((a, b) => a - b)
         medians[name] = times[Math.floor(times.length / 2)]
       }
       return { medians, recording, sizes }
     })().then(done, (e) => done('ERROR ' + e))`,
    [seeded, RUNS],
  )
  if (typeof timed !== 'object') throw new Error(String(timed))

  await program.invoke('plugin:sql|close', { db: 'sqlite:invoice.db' })
  const recordingFile = path.join(program.home.root, 'recording.json')
  fs.writeFileSync(recordingFile, JSON.stringify(timed.recording))
  const direct = JSON.parse(
    execFileSync(path.join(path.dirname(programPath), 'bench_db_direct'),
      [path.join(program.dataDir, 'invoice.db'), PASSWORD, recordingFile, String(RUNS)], { encoding: 'utf8' }),
  )

  console.log(`customers ${CUSTOMERS}, invoices ${INVOICES}, ${RUNS} runs each (median ms)`)
  console.log('operation           rows  host calls   via IPC    direct    ratio')
  for (const name of Object.keys(timed.medians)) {
    const ipc = timed.medians[name]
    const d = direct[name]
    console.log(
      `${name.padEnd(18)} ${String(timed.sizes[name]).padStart(5)} ${String(timed.recording[name].length).padStart(11)} ` +
        `${ipc.toFixed(1).padStart(9)} ${d.toFixed(1).padStart(9)} ${(ipc / Math.max(d, 0.001)).toFixed(1).padStart(8)}`,
    )
  }
} finally {
  await program.close()
}

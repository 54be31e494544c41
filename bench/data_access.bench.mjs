// Data-access benchmark through the real program. Seeds one user with 10,000
// customers (every text field encrypted) and 10,000 invoices, half of them
// locked with a 60 KB stored PDF, and a second user with 1,000 customers; then
// times, through the real IPC path, opening the invoice list, the customer
// list and the dashboard for "all time", and one global-search keystroke at
// 1,000 and at 10,000 customers. Beside each it replays the same statements
// and decryptions directly on SQLite in the host (bench_db_direct), and it
// prints the ratios and the web process's peak memory.
//   xvfb-run -a node bench/data_access.bench.mjs   (after scripts/build.sh)
// BENCH_CUSTOMERS, BENCH_SMALL_CUSTOMERS, BENCH_INVOICES, BENCH_PDF_KB and
// BENCH_RUNS change the sizes.
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { startProgram, waitFor, programPath } from '../e2e/lib/program.mjs'

const CUSTOMERS = Number(process.env.BENCH_CUSTOMERS ?? 10000)
const SMALL_CUSTOMERS = Number(process.env.BENCH_SMALL_CUSTOMERS ?? 1000)
const INVOICES = Number(process.env.BENCH_INVOICES ?? 10000)
const PDF_KB = Number(process.env.BENCH_PDF_KB ?? 60)
const RUNS = Number(process.env.BENCH_RUNS ?? 9)
const PASSWORD = 'benchmark-password'

// The web process of this program: the WebKitWebProcess whose environment
// carries this run's own data folder.
function webProcessId(home) {
  const marker = `XDG_DATA_HOME=${home.env.XDG_DATA_HOME}`
  for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (!fs.readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces')) continue
      if (fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(marker)) return pid
    } catch {
      // a process that ended or is not ours
    }
  }
  return null
}

function memoryMb(pid, field) {
  const line = fs.readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith(field))
  return line ? Number(line.split(/\s+/)[1]) / 1024 : NaN
}

const program = await startProgram()
const { session } = program
try {
  await session.setTimeouts({ script: 60 * 60 * 1000 })
  await waitFor(() => session.execute('return !!window.__pembrix'), { what: 'the automation hook' })

  const seeded = await session.executeAsync(
    `const [customers, smallCustomers, invoices, pdfBytes, password, done] = arguments;
     (async () => {
       const { database: d, ipc } = window.__pembrix
       const db = 'sqlite:invoice.db'
       await ipc.invoke('derive_and_set_encryption_key', { password })
       const cities = ['Berlin', 'Hamburg', 'München', 'Köln', 'Wien', 'Zürich']
       // Customers go in a thousand at a time: their fields encrypted by the
       // host as a user's edits would be, the rows written by one statement.
       async function seedCustomers(userId, count) {
         for (let i = 0; i < count; i += 1000) {
           const rows = await Promise.all(Array.from({ length: Math.min(1000, count - i) }, async (_, k) => {
             const n = i + k
             const plain = { name: 'Customer ' + String(n).padStart(5, '0'), address: 'Street ' + n,
               postal_code: String(10000 + n), city: cities[n % cities.length], country: 'Germany' }
             const sealed = await d.encryptFields(plain, d.encryptedCustomerFields)
             return { ...sealed, email: 'c' + n + '@example.com', uuid: crypto.randomUUID() }
           }))
           await ipc.invoke('plugin:sql|execute', { db, values: [JSON.stringify(rows), userId], query:
             "INSERT INTO customers (uuid, name, email, address, postal_code, city, country, created_by, created_at, updated_at) " +
             "SELECT json_extract(value, '$.uuid'), json_extract(value, '$.name'), json_extract(value, '$.email'), " +
             "json_extract(value, '$.address'), json_extract(value, '$.postal_code'), json_extract(value, '$.city'), " +
             "json_extract(value, '$.country'), ?2, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z' FROM json_each(?1)" })
         }
       }
       const userId = await d.createUser('Bench')
       const smallId = await d.createUser('Small')
       await seedCustomers(userId, customers)
       await seedCustomers(smallId, smallCustomers)
       // Every second invoice is locked with a stored PDF of pdfBytes Base64 characters.
       await ipc.invoke('plugin:sql|execute', { db, values: [invoices, userId, pdfBytes / 2], query:
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) " +
         "INSERT INTO invoices (uuid, invoice_number, user_id, customer_id, customer_name, invoice_date, due_date, " +
         "total_amount, status, locked_at, pdf_data, created_at, updated_at) SELECT lower(hex(randomblob(16))), 'RE-2026-' || i, ?2, " +
         "(i % " + customers + ") + 1, 'Customer ' || (i % " + customers + "), '2026-' || printf('%02d', (i % 12) + 1) || '-15', " +
         "'2026-12-31', (i % 977) * 1.25, CASE i % 4 WHEN 0 THEN 'paid' WHEN 1 THEN 'sent' WHEN 2 THEN 'draft' ELSE 'paid' END, " +
         "CASE i % 2 WHEN 0 THEN '2026-02-01T00:00:00.000Z' END, CASE i % 2 WHEN 0 THEN hex(randomblob(?3)) END, " +
         "'2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z' FROM n" })
       return { userId, smallId }
     })().then(done, (e) => done('ERROR ' + e))`,
    [CUSTOMERS, SMALL_CUSTOMERS, INVOICES, PDF_KB * 1000, PASSWORD],
  )
  if (typeof seeded !== 'object') throw new Error(String(seeded))

  const webPid = webProcessId(program.home)
  const baseline = webPid ? memoryMb(webPid, 'VmRSS') : NaN

  const timed = await session.executeAsync(
    `const [userId, smallId, runs, done] = arguments;
     (async () => {
       const { database: d, ipc } = window.__pembrix
       let log = null
       // The program's own transport, recording what each operation sends.
       ipc.setIpcTransport((command, args) => {
         if (log) log.push({ command, ...args })
         return ipc.hostTransport(command, args)
       })
       const ops = {
         listInvoices: () => d.listInvoices(userId),
         listCustomers: () => d.listCustomers(userId),
         dashboardAllTime: () => Promise.all([d.getDashboardStats(userId), d.getMonthlyRevenue(userId)]),
         searchKeystroke1k: () => d.globalSearch('Cu', smallId),
         searchKeystroke10k: () => d.globalSearch('Cu', userId),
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
    [seeded.userId, seeded.smallId, RUNS],
  )
  if (typeof timed !== 'object') throw new Error(String(timed))
  const peak = webPid ? memoryMb(webPid, 'VmHWM') : NaN

  await program.invoke('plugin:sql|close', { db: 'sqlite:invoice.db' })
  const recordingFile = path.join(program.home.root, 'recording.json')
  fs.writeFileSync(recordingFile, JSON.stringify(timed.recording))
  const direct = JSON.parse(
    execFileSync(path.join(path.dirname(programPath), 'bench_db_direct'),
      [path.join(program.dataDir, 'invoice.db'), PASSWORD, recordingFile, String(RUNS)], { encoding: 'utf8', maxBuffer: 1 << 26 }),
  )

  console.log(`customers ${CUSTOMERS} (and ${SMALL_CUSTOMERS} for the small search), invoices ${INVOICES}, ` +
    `half locked with a ${PDF_KB} KB stored PDF; ${RUNS} runs each (median ms)`)
  console.log('operation            rows  host calls   via IPC    direct    ratio')
  for (const name of Object.keys(timed.medians)) {
    const ipc = timed.medians[name]
    const d = direct[name]
    console.log(
      `${name.padEnd(19)} ${String(timed.sizes[name]).padStart(5)} ${String(timed.recording[name].length).padStart(11)} ` +
        `${ipc.toFixed(1).padStart(9)} ${d.toFixed(1).padStart(9)} ${(ipc / Math.max(d, 0.001)).toFixed(1).padStart(8)}`,
    )
  }
  console.log(`web process memory: ${baseline.toFixed(0)} MB after seeding, peak ${peak.toFixed(0)} MB`)
} finally {
  await program.close()
}

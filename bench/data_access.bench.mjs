// Data-access benchmark through the real program. Seeds one user with 10,000
// customers (every text field encrypted), 10,000 invoices, half of them
// locked with a 60 KB stored PDF, and 1,000 products, and a second user with
// 1,000 customers; then times, through the real IPC path, opening the invoice
// list, the customer list and the dashboard for "all time", one global-search
// keystroke at 1,000 and at 10,000 customers (and the first keystroke after
// a write, which reads everything again) and one product-search keystroke.
// Beside each it replays the statements and decryptions the program sent for
// them before it held search sets, read lists as arrays and decrypted lists in
// one call, directly on SQLite in the host (bench_db_direct, on a copy of the
// database without the list indexes), one run of each after the other, and
// prints the medians and their ratio, and beside them the longest time the
// program's main loop was held during any run of each (the program's
// --report-main-loop-holds); then the web process's and the host's memory
// growth while the 10,000 customers are listed (answered from what the page
// holds, and each after a write, read again), and the size of the first
// screen's script. A keystroke's time is that of KEYSTROKES keystrokes in a
// row (each after the one before it) divided by their number, since the
// page's clock counts whole milliseconds.
//   xvfb-run -a node bench/data_access.bench.mjs   (after scripts/build.sh)
// BENCH_CUSTOMERS, BENCH_SMALL_CUSTOMERS, BENCH_INVOICES, BENCH_PRODUCTS,
// BENCH_PDF_KB, BENCH_RUNS and BENCH_KEYSTROKES change the sizes; PEMBRIX_BINARY and
// BENCH_UI_DIST (default: ui-dist beside the program) another build.
import { spawn } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import readline from 'node:readline'
import zlib from 'node:zlib'
import { startProgram, waitFor, programPath, repoRoot } from '../e2e/lib/program.mjs'

const CUSTOMERS = Number(process.env.BENCH_CUSTOMERS ?? 10000)
const SMALL_CUSTOMERS = Number(process.env.BENCH_SMALL_CUSTOMERS ?? 1000)
const INVOICES = Number(process.env.BENCH_INVOICES ?? 10000)
const PRODUCTS = Number(process.env.BENCH_PRODUCTS ?? 1000)
const PDF_KB = Number(process.env.BENCH_PDF_KB ?? 60)
const RUNS = Number(process.env.BENCH_RUNS ?? 9)
const KEYSTROKES = Number(process.env.BENCH_KEYSTROKES ?? 20)
const UI_DIST = process.env.BENCH_UI_DIST ?? path.join(path.dirname(programPath), 'ui-dist')
const PASSWORD = 'benchmark-password'
const DB = 'sqlite:invoice.db'

// A process of this run: the one whose name starts with `comm` and whose
// environment carries this run's own data folder.
function processId(home, comm) {
  const marker = `XDG_DATA_HOME=${home.env.XDG_DATA_HOME}`
  for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (!fs.readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith(comm)) continue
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

// Starts the peak (VmHWM) afresh at the current size; answers that size.
function resetPeak(pid) {
  fs.writeFileSync(`/proc/${pid}/clear_refs`, '5')
  return memoryMb(pid, 'VmRSS')
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b)
  return sorted[Math.floor(sorted.length / 2)]
}

// The first screen's script: the entry chunk of index.html and every chunk it
// imports statically, gzip at level 9; and the style sheets.
function firstScreenKb() {
  const html = fs.readFileSync(path.join(UI_DIST, 'index.html'), 'utf8')
  const gz = (file) => zlib.gzipSync(fs.readFileSync(path.join(UI_DIST, file)), { level: 9 }).length
  const seen = new Set()
  const pending = [...html.matchAll(/<script[^>]*src="\/([^"]+)"/g), ...html.matchAll(/modulepreload[^>]*href="\/([^"]+)"/g)].map(
    (m) => m[1],
  )
  while (pending.length > 0) {
    const file = pending.pop()
    if (seen.has(file)) continue
    seen.add(file)
    const text = fs.readFileSync(path.join(UI_DIST, file), 'utf8')
    for (const m of text.matchAll(/(?:^|[;\n}])\s*import\s*(?:[\w$*{}\s,]+from\s*)?["']\.\/([^"']+\.js)["']/g)) {
      pending.push(path.posix.join(path.posix.dirname(file), m[1]))
    }
  }
  const script = [...seen].reduce((sum, file) => sum + gz(file), 0)
  const css = [...html.matchAll(/stylesheet[^>]*href="\/([^"]+)"/g)].reduce((sum, m) => sum + gz(m[1]), 0)
  return { script: script / 1000, css: css / 1000, files: seen.size }
}

// bench_db_direct in its serving mode: one line naming an operation in, one
// line with the milliseconds of one replay out.
function startDirect(database, reference) {
  const child = spawn(path.join(path.dirname(programPath), 'bench_db_direct'), [database, PASSWORD, reference], {
    stdio: ['pipe', 'pipe', 'inherit'],
  })
  const lines = readline.createInterface({ input: child.stdout })
  const waiting = []
  lines.on('line', (line) => waiting.shift()?.(line))
  const next = () => new Promise((resolve) => waiting.push(resolve))
  const ready = next()
  return {
    ready,
    async run(name) {
      const answer = next()
      child.stdin.write(`${name}\n`)
      const line = await answer
      const ms = Number(line)
      if (!Number.isFinite(ms)) throw new Error(`bench_db_direct: ${line}`)
      return ms
    },
    close() {
      child.stdin.end()
    },
  }
}

const program = await startProgram({ args: ['--report-main-loop-holds'] })
const { session } = program
let direct = null
try {
  await session.setTimeouts({ script: 60 * 60 * 1000 })
  await waitFor(() => session.execute('return !!window.__pembrix'), { what: 'the automation hook' })

  const seeded = await session.executeAsync(
    `const [customers, smallCustomers, invoices, products, pdfBytes, password, done] = arguments;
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
       // Products of eight kinds: a keystroke's word matches one kind in eight.
       await ipc.invoke('plugin:sql|execute', { db, values: [products, userId], query:
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) " +
         "INSERT INTO products (uuid, user_id, name, description, unit_price, unit, tax_rate, created_at, updated_at) " +
         "SELECT lower(hex(randomblob(16))), ?2, json_extract('[\\"Beratung\\",\\"Wartung\\",\\"Installation\\",\\"Schulung\\",\\"Lizenz\\",\\"Support\\",\\"Hosting\\",\\"Reparatur\\"]', '$[' || (i % 8) || ']') || ' ' || i, " +
         "'Leistung Nr. ' || i, (i % 200) * 2.5, 'hour', 19, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z' FROM n" })
       return { userId, smallId }
     })().then(done, (e) => done('ERROR ' + e))`,
    [CUSTOMERS, SMALL_CUSTOMERS, INVOICES, PRODUCTS, PDF_KB * 1000, PASSWORD],
  )
  if (typeof seeded !== 'object') throw new Error(String(seeded))
  const { userId, smallId } = seeded

  // The reference: what the program sent for each operation before, replayed
  // on a copy of the database as it was before the list indexes.
  await program.invoke('plugin:sql|select', { db: DB, query: 'PRAGMA wal_checkpoint(TRUNCATE)', values: [] })
  const copy = path.join(program.home.root, 'reference.db')
  fs.copyFileSync(path.join(program.dataDir, 'invoice.db'), copy)
  const customerStatement = (id) => ({ command: 'plugin:sql|select', query: 'SELECT * FROM customers WHERE created_by = ?',
    values: [id], decrypt: ['name', 'address', 'postal_code', 'city', 'country'] })
  const searchStatements = (id) => [
    { command: 'plugin:sql|select', query: 'SELECT id, name, email, company_name, phone, city FROM customers WHERE created_by = ?',
      values: [id], decrypt: ['name', 'city'] },
    { command: 'plugin:sql|select', query: 'SELECT id, invoice_number, customer_name, notes, status FROM invoices WHERE user_id = ? ORDER BY invoice_date DESC', values: [id] },
    { command: 'plugin:sql|select', query: 'SELECT id, quote_number, customer_name, notes, status FROM quotes WHERE user_id = ? ORDER BY quote_date DESC', values: [id] },
  ]
  const reference = {
    listInvoices: [{ command: 'plugin:sql|select', values: [userId], query:
      'SELECT id, uuid, invoice_number, customer_id, customer_name, invoice_date, due_date, total_amount, currency, status, locked_at, paid_at, created_at FROM invoices WHERE user_id = ? ORDER BY invoice_date DESC' }],
    listCustomers: [customerStatement(userId)],
    listCustomersAfterWrite: [customerStatement(userId)],
    dashboardAllTime: null, // recorded below: its statements are the program's own
    searchKeystroke1k: searchStatements(smallId),
    searchKeystroke10k: searchStatements(userId),
    firstSearchKeystroke10k: searchStatements(userId),
    productSearch1k: [{ command: 'plugin:sql|select', query: 'SELECT * FROM products WHERE user_id = ? ORDER BY name', values: [userId] }],
  }

  const webPid = processId(program.home, 'WebKitWebProces')
  const hostPid = processId(program.home, 'pembrix')

  // Installs the operations in the page; records what the dashboard sends.
  const recorded = await session.executeAsync(
    `const [userId, smallId, done] = arguments;
     (async () => {
       const { database: d, ipc } = window.__pembrix
       let log = null
       ipc.setIpcTransport((command, args) => {
         if (log) log.push({ command, ...args })
         return ipc.hostTransport(command, args)
       })
       const write = () => ipc.invoke('plugin:sql|execute', { db: 'sqlite:invoice.db', query: 'UPDATE users SET name = name WHERE id = ?', values: [userId] })
       // Each operation with what runs untimed before it: a keystroke follows
       // the one before it (\'Cu\', then \'Cus\'), the first keystroke follows a write.
       // A keystroke marked as such is timed over a row of keystrokes, the
       // two words taking turns.
       window.__benchOps = {
         listInvoices: [() => d.listInvoices(userId)],
         listCustomers: [() => d.listCustomers(userId)],
         listCustomersAfterWrite: [() => d.listCustomers(userId), write],
         dashboardAllTime: [() => Promise.all([d.getDashboardStats(userId), d.getMonthlyRevenue(userId)])],
         searchKeystroke1k: [() => d.globalSearch('Cus', smallId), () => d.globalSearch('Cu', smallId), true],
         searchKeystroke10k: [() => d.globalSearch('Cus', userId), () => d.globalSearch('Cu', userId), true],
         firstSearchKeystroke10k: [() => d.globalSearch('Cu', userId), write],
         productSearch1k: [() => d.searchProducts('Wart', userId), () => d.searchProducts('War', userId), true],
       }
       window.__benchSizes = {}
       for (const [name, [op]] of Object.entries(window.__benchOps)) {
         const first = await op()
         window.__benchSizes[name] = Array.isArray(first) ? first.length : 1
       }
       log = []
       await window.__benchOps.dashboardAllTime[0]()
       const dashboard = log
       log = null
       return { dashboard, sizes: window.__benchSizes }
     })().then(done, (e) => done('ERROR ' + e))`,
    [userId, smallId],
  )
  if (typeof recorded !== 'object') throw new Error(String(recorded))
  reference.dashboardAllTime = recorded.dashboard
  const referenceFile = path.join(program.home.root, 'reference.json')
  fs.writeFileSync(referenceFile, JSON.stringify(reference))
  direct = startDirect(copy, referenceFile)
  await direct.ready

  // Memory: the growth of each process's peak while the customers are listed.
  const webBase = webPid ? resetPeak(webPid) : NaN
  const hostBase = hostPid ? resetPeak(hostPid) : NaN
  const listCustomers = (afterWrite) => session.executeAsync(
    `const [runs, afterWrite, done] = arguments;
     (async () => {
       const [list, write] = window.__benchOps.listCustomersAfterWrite
       let n = 0
       for (let i = 0; i < runs; i++) {
         if (afterWrite) await write()
         n = (await list()).length
       }
       return n
     })().then(done, (e) => done('ERROR ' + e))`,
    [Math.min(RUNS, 5), afterWrite],
  )
  const listed = await listCustomers(false)
  if (typeof listed !== 'number') throw new Error(String(listed))
  const webGrowth = webPid ? memoryMb(webPid, 'VmHWM') - webBase : NaN
  const hostGrowth = hostPid ? memoryMb(hostPid, 'VmHWM') - hostBase : NaN
  // The same with a write before each listing, so that each reads and
  // decrypts every customer again rather than answering the held copy.
  const webBaseRead = webPid ? resetPeak(webPid) : NaN
  const hostBaseRead = hostPid ? resetPeak(hostPid) : NaN
  const read = await listCustomers(true)
  if (typeof read !== 'number') throw new Error(String(read))
  const webGrowthRead = webPid ? memoryMb(webPid, 'VmHWM') - webBaseRead : NaN
  const hostGrowthRead = hostPid ? memoryMb(hostPid, 'VmHWM') - hostBaseRead : NaN

  // Interleaved: each run times every operation through the program and then
  // its reference, so a change in the machine's load reaches both.
  // The main loop's longest hold is asked for right before and right after
  // the timed part, so it covers that part alone.
  const times = Object.fromEntries(Object.keys(reference).map((name) => [name, { ipc: [], direct: [], held: 0 }]))
  for (let run = 0; run < RUNS; run++) {
    for (const name of Object.keys(reference)) {
      const timed = await session.executeAsync(
        `const [name, keystrokes, done] = arguments;
         (async () => {
           const holds = window.webkit.messageHandlers.mainLoopHolds
           const [op, before, keystroke] = window.__benchOps[name]
           if (before) await before()
           await holds.postMessage('')
           const count = keystroke ? keystrokes : 1
           const t = performance.now()
           for (let i = 0; i < count; i++) await (i % 2 === 0 ? op : before)()
           const ms = (performance.now() - t) / count
           return { ms, held: await holds.postMessage('') }
         })().then(done, (e) => done('ERROR ' + e))`,
        [name, KEYSTROKES],
      )
      if (typeof timed !== 'object') throw new Error(String(timed))
      times[name].ipc.push(timed.ms)
      times[name].held = Math.max(times[name].held, timed.held)
      times[name].direct.push(await direct.run(name))
    }
  }

  console.log(`customers ${CUSTOMERS} (and ${SMALL_CUSTOMERS} for the small search), invoices ${INVOICES}, ` +
    `half locked with a ${PDF_KB} KB stored PDF, products ${PRODUCTS}; ${RUNS} interleaved runs each (median ms)`)
  console.log(`(a keystroke: ${KEYSTROKES} in a row, divided; held: the main loop's longest hold in any run, ms)`)
  console.log('operation                 rows   via IPC    direct    ratio     held')
  for (const name of Object.keys(reference)) {
    const ipc = median(times[name].ipc)
    const d = median(times[name].direct)
    console.log(
      `${name.padEnd(24)} ${String(recorded.sizes[name]).padStart(5)} ${ipc.toFixed(1).padStart(9)} ` +
        `${d.toFixed(1).padStart(9)} ${(ipc / Math.max(d, 0.001)).toFixed(1).padStart(8)} ${times[name].held.toFixed(1).padStart(8)}`,
    )
  }
  console.log(`memory growth listing ${listed} customers: web process ${webGrowth.toFixed(0)} MB ` +
    `(from ${webBase.toFixed(0)} MB), host ${hostGrowth.toFixed(0)} MB (from ${hostBase.toFixed(0)} MB)`)
  console.log(`memory growth listing ${read} customers, each after a write: web process ${webGrowthRead.toFixed(0)} MB ` +
    `(from ${webBaseRead.toFixed(0)} MB), host ${hostGrowthRead.toFixed(0)} MB (from ${hostBaseRead.toFixed(0)} MB)`)
  try {
    const first = firstScreenKb()
    console.log(`first-screen script: ${first.script.toFixed(1)} KB gzip in ${first.files} file(s), ` +
      `style sheets ${first.css.toFixed(1)} KB (${path.relative(repoRoot, UI_DIST) || UI_DIST})`)
  } catch (error) {
    console.log(`first-screen script: not measured (${error.message})`)
  }
} finally {
  direct?.close()
  await program.close()
}

// Amounts and documents in the German interface of the real program: prices,
// quantities and rates typed with a decimal comma are stored as typed, text
// that is no number is refused where the user sees it, a PDF exported from a
// never-saved invoice or quote carries a number that invoice.db holds and
// keeps long names on the page (read back with pdftotext and zbarimg), a
// double click on Download saves it once, a save or export under a used
// number says so, removing a line opens no product list, and the locked view
// keeps quantity and unit apart.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync, spawnSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { ORIGIN, makeHome, startProgram, waitFor } from './lib/program.mjs'
import { atPath, click, fill, find, pathname, seeText, signIn } from './lib/page.mjs'

// A stored customer with a 110-character company and a 90-character name, picked into each export.
const COMPANY_110 = 'Vereinigte Gesellschaft für Maschinenbau, Anlagentechnik und Industrieautomation Nordrhein-Westfalen mbH & Co.'
const NAME_90 = 'Prof. Dr. Maximiliane Alexandra Friederike Hohenzollern-Sigmaringen von und zu Wittelsbach'
const IBAN = 'DE89370400440532013000'

const home = makeHome('pembrix-amounts-')
let program
let userId

const stored = (sql) =>
  JSON.parse(execFileSync('sqlite3', ['-json', path.join(home.dataDir, 'invoice.db'), sql], { encoding: 'utf8' }) || '[]')
const run = (script, args = []) => program.session.execute(script, args)
const count = (css) => run('return document.querySelectorAll(arguments[0]).length', [css])

before(async () => {
  program = await startProgram({ home })
  userId = await signIn(program, {
    password: 'amounts-test',
    seed: `await d.saveCompanyInfo({ user_id: id, company_name: 'Ada Studio', tax_percentage: 19, iban: '${IBAN}', bic: 'COBADEFFXXX',
        bank_name: 'Raiffeisen- und Volksbank Oberschwaben-Allgäu-Bodensee eingetragene Genossenschaft Zweigstelle Ravensburg' })
      await d.createCustomer({ name: '${NAME_90}', company_name: '${COMPANY_110}', address: 'Industriestraße 1',
        postal_code: '40210', city: 'Düsseldorf', created_by: id })`,
  })
  await run('localStorage.setItem("locale", "de")')
  await program.session.navigate(`${ORIGIN}/`)
  await find(program, '[data-test=sidebar]')
})
after(async () => {
  await program?.close()
})

/** Opens a new invoice or quote and answers the number it proposes. */
async function openNewEditor(kind) {
  await program.session.navigate(`${ORIGIN}/${kind}s/new`)
  await find(program, `[data-test=${kind}-editor]`, 20000)
  return waitFor(async () => run(`return document.querySelector("[name=${kind}Number]").value`), { what: 'the proposed number' })
}
const openNewInvoice = () => openNewEditor('invoice')

/** Empties the field `name` of the line at `index` and types `text`, as `fill` does for one field. */
async function fillLine(index, name, text) {
  await run(
    `const e = document.querySelectorAll('[data-test=line]')[arguments[0]].querySelector('input[name=' + arguments[1] + ']')
     e.value = ''; e.dispatchEvent(new Event('input', { bubbles: true }))`,
    [index, name],
  )
  if (text !== '') await program.session.type((await program.session.findAll(`[data-test=line] input[name=${name}]`))[index], text)
}

async function addLine(fields) {
  const index = await count('[data-test=line]')
  await click(program, '[data-test=add-line]')
  await waitFor(async () => (await count('[data-test=line]')) === index + 1, { what: 'the new line' })
  for (const [name, text] of Object.entries(fields)) await fillLine(index, name, text)
}

async function removeLine(index) {
  const before = await count('[data-test=line]')
  await program.session.click((await program.session.findAll('[data-test=line] [data-test=remove-line]'))[index])
  await waitFor(async () => (await count('[data-test=line]')) === before - 1, { what: 'the line removed' })
}

/** How many product lists are open, and under which lines. */
const openLists = () =>
  run(`return [...document.querySelectorAll('[data-test=line]')].flatMap((l, i) => l.querySelector('[data-test=product-suggestions]') ? [i] : [])`)

async function lineFields() {
  return run(`return [...document.querySelectorAll('[data-test=line]')].map((l) =>
    ['description', 'quantity', 'unitPrice'].map((n) => l.querySelector('input[name=' + n + ']').value))`)
}

test('a product priced "29,90" at "7,5" % is stored as 29.9 and 7.5; a price that is no number is refused visibly', async () => {
  await program.session.navigate(`${ORIGIN}/products`)
  await seeText(program, 'Produkt hinzufügen')
  await click(program, '[data-test=product-add]')
  await fill(program, '[role=dialog] input[name=name]', 'Beratung')
  await fill(program, '[role=dialog] input[name=unit_price]', '29,90')
  await fill(program, '[role=dialog] input[name=tax_rate]', '7,5')
  await click(program, '[data-test=dialog-confirm]')
  await waitFor(async () => stored('SELECT name FROM products').length === 1, { what: 'the stored product' })
  assert.deepEqual(stored('SELECT name, unit_price, tax_rate FROM products'), [{ name: 'Beratung', unit_price: 29.9, tax_rate: 7.5 }])

  await click(program, '[data-test=product-add]')
  await fill(program, '[role=dialog] input[name=name]', 'Wartung')
  await fill(program, '[role=dialog] input[name=unit_price]', 'neunzig')
  await click(program, '[data-test=dialog-confirm]')
  await seeText(program, 'Einige Zahlen sind nicht lesbar')
  await seeText(program, 'Keine gültige Zahl')
  assert.equal(await run('return document.querySelector("[role=dialog] input[name=unit_price]").getAttribute("aria-invalid")'), 'true')
  assert.equal(await run('return document.querySelector("[role=dialog] input[name=unit_price]").value'), 'neunzig')
  assert.equal(stored('SELECT COUNT(*) AS n FROM products')[0].n, 1)

  await fill(program, '[role=dialog] input[name=unit_price]', '1.234,50')
  await click(program, '[data-test=dialog-confirm]')
  await waitFor(async () => stored('SELECT name FROM products').length === 2, { what: 'the mended product' })
  assert.deepEqual(stored("SELECT unit_price FROM products WHERE name = 'Wartung'"), [{ unit_price: 1234.5 }])
})

test('an invoice line of "2,5" at "29,90" is stored as 2.5 at 29.9; a quantity that is no number stops the save', async () => {
  await openNewInvoice()
  await fill(program, 'input[name=customerName]', 'Müller Holzbau')
  await addLine({ description: 'Montage', quantity: '2,5', unitPrice: '29,90' })
  assert.deepEqual(await lineFields(), [['Montage', '2,5', '29,90']])
  await seeText(program, '74,75\u00a0€')

  await addLine({ description: 'Anfahrt', quantity: 'zwei' })
  await click(program, '[data-test=send]')
  await seeText(program, 'Einige Zahlen sind nicht lesbar')
  assert.equal(await pathname(program), '/invoices/new')
  assert.equal(await run('return document.querySelectorAll("[data-test=line] input[name=quantity]")[1].getAttribute("aria-invalid")'), 'true')
  assert.equal(stored('SELECT COUNT(*) AS n FROM invoices')[0].n, 0)

  await removeLine(1)
  await click(program, '[data-test=send]')
  await atPath(program, '/invoices')
  assert.deepEqual(stored('SELECT description, quantity, unit_price FROM invoice_items'), [
    { description: 'Montage', quantity: 2.5, unit_price: 29.9 },
  ])
})

/** Every word of a PDF with its box in points, and each page's size, as pdftotext reads them. */
function wordBoxes(file) {
  const xml = execFileSync('pdftotext', ['-bbox', file, '-'], { encoding: 'utf8' })
  const unescape = (t) => t.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&apos;/g, "'").replace(/&amp;/g, '&')
  const pages = []
  const words = []
  for (const page of xml.split('<page ').slice(1)) {
    const [, width, height] = /^width="([\d.]+)" height="([\d.]+)"/.exec(page).map(Number)
    pages.push({ width, height })
    for (const m of page.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)) {
      words.push({ word: unescape(m[5]), page: pages.length, xMin: +m[1], yMin: +m[2], xMax: +m[3], yMax: +m[4] })
    }
  }
  return { pages, words }
}

/** Every word on its page, inside the side margins, no two words over each other, and each word of `texts` printed. */
function assertOrderlyPdf(file, texts) {
  const { pages, words } = wordBoxes(file)
  // 20 mm side margins, less 1 mm for the drawing library's rounded glyph widths.
  const edge = (19 * 72) / 25.4
  for (const w of words) {
    const { width, height } = pages[w.page - 1]
    const where = `"${w.word}" on page ${w.page} at x ${w.xMin}-${w.xMax}, y ${w.yMin}-${w.yMax}`
    assert.ok(w.xMin >= edge && w.xMax <= width - edge && w.yMin >= 0 && w.yMax <= height, where)
  }
  const clashes = []
  words.forEach((a, i) => {
    for (const b of words.slice(i + 1)) {
      const x = Math.min(a.xMax, b.xMax) - Math.max(a.xMin, b.xMin)
      const y = Math.min(a.yMax, b.yMax) - Math.max(a.yMin, b.yMin)
      if (a.page === b.page && x > 0.15 && y > 0.15) clashes.push(`"${a.word}" and "${b.word}" on page ${a.page}`)
    }
  })
  assert.deepEqual(clashes, [])
  const left = words.map((w) => w.word)
  for (const word of texts.flatMap((t) => t.split(/\s+/))) {
    const at = left.indexOf(word)
    assert.ok(at >= 0, `"${word}" printed`)
    left.splice(at, 1)
  }
}

/** The payment code on page 1 as a banking app reads it (zbarimg), or null when there is none. */
function paymentCode(file) {
  const image = `${file}-qr`
  // The code stands in the left 44 mm of page 1: only that strip is rendered, at 150 dpi.
  execFileSync('pdftoppm', ['-r', '150', '-gray', '-png', '-f', '1', '-l', '1', '-x', '0', '-y', '0', '-W', '320', '-H', '1754', '-singlefile', file, image])
  // Binary: the payload's own bytes, read as the UTF-8 the code declares.
  const read = spawnSync('zbarimg', ['--raw', '-q', '-Sdisable', '-Sqrcode.enable', '-Sbinary', `${image}.png`], { encoding: 'utf8' })
  if (read.status === 4) return null // zbarimg found no code
  assert.equal(read.status, 0, read.stderr)
  return read.stdout
}

// Exports of a never-saved document: its printed number must be one a stored draft holds.
const fromToolbar = () => click(program, '[data-test=download]')
async function fromPreview() {
  await click(program, '[data-test=preview]')
  // As a user would: the download once the preview shows the page.
  await find(program, '[data-test=pdf-canvas]', 20000)
  await click(program, '[data-test=pdf-download]')
}
const EXPORTS = [
  { kind: 'invoice', via: 'the toolbar', start: fromToolbar },
  { kind: 'invoice', via: 'the preview', start: fromPreview },
  { kind: 'quote', via: 'the toolbar', start: fromToolbar },
]

for (const { kind, via, start } of EXPORTS) {
  test(`a PDF of a never-saved ${kind} from ${via} prints the number of a stored, unlocked draft and keeps long names on the page`, async () => {
    const target = path.join(home.env.HOME, `${kind}-${via.replace(/\W/g, '')}.pdf`)
    fs.mkdirSync(path.join(home.dataDir, 'automation'), { recursive: true })
    fs.writeFileSync(path.join(home.dataDir, 'automation', 'dialog.json'), JSON.stringify({ save: target }))
    const number = await openNewEditor(kind)
    await fill(program, 'input[name=customer]', 'Wittelsbach')
    await click(program, '[data-test=customer-results] button')
    await find(program, '[data-test=customer-picked]')
    await addLine({ description: 'Planung', unitPrice: '100' })
    await start()
    await waitFor(() => fs.existsSync(target) && fs.statSync(target).size > 0, { timeout: 30000, what: 'the written PDF' })
    await waitFor(async () => new RegExp(`^/${kind}s/\\d+$`).test(await pathname(program)), { what: 'the stored document address' })

    const printed = execFileSync('pdftotext', ['-layout', target, '-'], { encoding: 'utf8' })
    assert.ok(printed.includes(number), `${number} in the PDF`)
    const columns = kind === 'invoice' ? 'invoice_number AS number, status, locked_at' : 'quote_number AS number, status'
    const rows = stored(`SELECT ${columns} FROM ${kind}s WHERE ${kind}_number = '${number}'`)
    assert.deepEqual(rows, [{ number, status: 'draft', ...(kind === 'invoice' ? { locked_at: null } : {}) }])
    assertOrderlyPdf(target, [COMPANY_110, NAME_90, number])
    // One line at 100 € and the company's 19 %: the invoice asks for 119 €, a quote for nothing.
    const code = kind === 'invoice' ? ['BCD', '002', '1', 'SCT', 'COBADEFFXXX', 'Ada Studio', IBAN, 'EUR119.00', '', '', number].join('\n') : null
    assert.equal(paymentCode(target), code)
    assert.notEqual(await openNewEditor(kind), number)
  })
}

test('a double click on Download of a never-saved invoice saves it once and tells of no failure', async () => {
  const target = path.join(home.env.HOME, 'double-click.pdf')
  fs.mkdirSync(path.join(home.dataDir, 'automation'), { recursive: true })
  fs.writeFileSync(path.join(home.dataDir, 'automation', 'dialog.json'), JSON.stringify({ save: target }))
  const number = await openNewInvoice()
  await fill(program, 'input[name=customerName]', 'Doppelklick GmbH')
  await addLine({ description: 'Beratung', unitPrice: '80' })
  // Every message the snackbar shows from now on, however briefly.
  await run(`window.__shown = []
    new MutationObserver(() => document.querySelectorAll('[data-test=snackbar-message]').forEach((m) => window.__shown.push(m.textContent)))
      .observe(document.body, { childList: true, subtree: true, characterData: true })`)
  await run('const b = document.querySelector("[data-test=download]"); b.click(); b.click()')
  await waitFor(() => fs.existsSync(target) && fs.statSync(target).size > 0, { timeout: 30000, what: 'the written PDF' })
  await waitFor(async () => /^\/invoices\/\d+$/.test(await pathname(program)), { what: 'the stored invoice address' })
  assert.deepEqual(stored("SELECT invoice_number AS number FROM invoices WHERE customer_name = 'Doppelklick GmbH'"), [{ number }])
  assert.deepEqual(await run('return window.__shown'), [])
})

/** Runs `body` with `d`, the data service, and `userId` in the page; answers its value. */
async function inPage(body) {
  const answer = await program.session.executeAsync(
    `const [userId, done] = arguments; const d = window.__pembrix.database;
     (async () => { ${body} })().then((value) => done({ value }), (e) => done({ error: String(e) }))`,
    [userId],
  )
  assert.equal(answer.error, undefined, answer.error)
  return answer.value
}

// A save and an export under a number another invoice holds: each says so, keeps the form and writes nothing.
for (const [what, button, used] of [
  ['a save', '[data-test=send]', 'RE-VERGEBEN-1'],
  ['an export', '[data-test=download]', 'RE-VERGEBEN-2'],
]) {
  test(`${what} under a number already in use says so and keeps the form`, async () => {
    const target = path.join(home.env.HOME, `${used}.pdf`)
    fs.mkdirSync(path.join(home.dataDir, 'automation'), { recursive: true })
    fs.writeFileSync(path.join(home.dataDir, 'automation', 'dialog.json'), JSON.stringify({ save: target }))
    await inPage(`await d.createInvoice({ invoice_number: '${used}', user_id: userId, customer_name: 'Erst KG',
      invoice_date: '2026-12-16', total_amount: 0, status: 'draft', currency: 'EUR' }, [])`)
    await openNewInvoice()
    await fill(program, 'input[name=invoiceNumber]', used)
    await fill(program, 'input[name=customerName]', 'Doppelt AG')
    await addLine({ description: 'Prüfung', unitPrice: '50' })
    await click(program, button)
    await seeText(program, `die Rechnungsnummer ${used} ist bereits vergeben`)
    assert.equal(await pathname(program), '/invoices/new')
    assert.equal(await run('return document.querySelector("input[name=customerName]").value'), 'Doppelt AG')
    assert.deepEqual(await lineFields(), [['Prüfung', '1', '50']])
    assert.equal(stored("SELECT COUNT(*) AS n FROM invoices WHERE customer_name = 'Doppelt AG'")[0].n, 0)
    assert.equal(fs.existsSync(target), false)
  })
}

test('removing the first of three lines named like products opens no product list and keeps each line', async () => {
  for (const name of ['Schulung', 'Support']) {
    await inPage(`await d.createProduct({ user_id: userId, name: '${name}', unit_price: 80, unit: 'hour', tax_rate: 19 })`)
  }
  await openNewInvoice()
  // Each line offers its products once typed; a click beside it closes the list, so no search is left waiting.
  for (const text of ['Schulung', 'Support', 'Schulung']) {
    await addLine({ description: text })
    const index = (await count('[data-test=line]')) - 1
    await waitFor(async () => (await openLists()).includes(index), { what: `the list of line ${index + 1}` })
    await run('document.body.click()')
    await waitFor(async () => (await openLists()).length === 0, { what: 'every list closed' })
  }
  await addLine({})

  await removeLine(0)
  assert.deepEqual((await lineFields()).map(([description]) => description), ['Support', 'Schulung', ''])
  // Typed after the removal, without a click that would close other lists: its answer comes
  // after any search the removal might have started.
  await fillLine(2, 'description', 'Supp')
  await waitFor(async () => (await openLists()).includes(2), { what: 'the list of the typed line' })
  assert.deepEqual(await openLists(), [2])
})

test('the locked view separates quantity and unit', async () => {
  const id = await inPage(`
    const id = await d.createInvoice({ invoice_number: 'RE-LOCK-1', user_id: userId, customer_name: 'Lager KG',
      invoice_date: '2026-12-16', total_amount: 142.8, status: 'sent', currency: 'EUR' },
      [{ position: 1, description: 'Arbeit', quantity: 12, unit: 'hour', unit_price: 10, tax_rate: 0, discount: 0, total: 120 },
       { position: 2, description: 'Teile', quantity: 2, unit: 'piece', unit_price: 11.4, tax_rate: 0, discount: 0, total: 22.8 }])
    await d.lockInvoice(id, btoa('%PDF locked'))
    return id`)
  await program.session.navigate(`${ORIGIN}/invoices/${id}`)
  await find(program, '[data-test=locked-items]', 20000)
  // The visible gap between the end of one cell's text and the start of the next.
  const gaps = await run(`
    const box = (cell) => { const r = document.createRange(); r.selectNodeContents(cell); return r.getBoundingClientRect() }
    const pairs = [...document.querySelectorAll('[data-test=locked-items] thead tr, [data-test=locked-items] tbody tr')].map((row) => {
      const cells = [...row.cells]
      return [cells[2], cells[3]]
    })
    return pairs.map(([quantity, unit]) => [quantity.textContent.trim(), unit.textContent.trim(), box(unit).left - box(quantity).right])`)
  assert.deepEqual(gaps.slice(0, 3).map(([q, u]) => `${q} ${u}`), ['Menge Einheit', '12 h', '2 Stk.'])
  for (const [q, u, gap] of gaps.slice(0, 3)) assert.ok(gap >= 6, `"${q}" and "${u}" are ${gap}px apart`)
})

// Amounts and documents in the German interface of the real program: prices,
// quantities and rates typed with a decimal comma are stored as typed, text
// that is no number is refused where the user sees it, a PDF exported from a
// never-saved invoice carries a number that invoice.db holds, a save under a
// used number says so, removing a line opens no product list, and the locked
// view keeps quantity and unit apart.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { ORIGIN, makeHome, startProgram, waitFor } from './lib/program.mjs'
import { atPath, click, fill, find, pathname, seeText, signIn } from './lib/page.mjs'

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
    seed: "await d.saveCompanyInfo({ user_id: id, company_name: 'Ada Studio', tax_percentage: 19 })",
  })
  await run('localStorage.setItem("locale", "de")')
  await program.session.navigate(`${ORIGIN}/`)
  await find(program, '[data-test=sidebar]')
})
after(async () => {
  await program?.close()
})

async function openNewInvoice() {
  await program.session.navigate(`${ORIGIN}/invoices/new`)
  await find(program, '[data-test=invoice-editor]', 20000)
  return waitFor(async () => run('return document.querySelector("[name=invoiceNumber]").value'), { what: 'the proposed number' })
}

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

test('the number printed in a PDF of a never-saved invoice is the number of a stored draft', async () => {
  const target = path.join(home.env.HOME, 'Rechnung.pdf')
  fs.mkdirSync(path.join(home.dataDir, 'automation'), { recursive: true })
  fs.writeFileSync(path.join(home.dataDir, 'automation', 'dialog.json'), JSON.stringify({ save: target }))
  const number = await openNewInvoice()
  await fill(program, 'input[name=customerName]', 'Schmidt GmbH')
  await addLine({ description: 'Planung', unitPrice: '100' })
  await click(program, '[data-test=download]')
  await waitFor(() => fs.existsSync(target) && fs.statSync(target).size > 0, { timeout: 30000, what: 'the written PDF' })
  await waitFor(async () => /^\/invoices\/\d+$/.test(await pathname(program)), { what: 'the stored invoice address' })

  const printed = execFileSync('pdftotext', ['-layout', target, '-'], { encoding: 'utf8' })
  assert.ok(printed.includes(number), `${number} in the PDF`)
  const rows = stored(`SELECT invoice_number, status, locked_at FROM invoices WHERE customer_name = 'Schmidt GmbH'`)
  assert.deepEqual(rows, [{ invoice_number: number, status: 'draft', locked_at: null }])
  const next = await openNewInvoice()
  assert.notEqual(next, number)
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

test('a save under a number already in use says so and keeps the form', async () => {
  const used = 'RE-VERGEBEN-1'
  await inPage(`await d.createInvoice({ invoice_number: '${used}', user_id: userId, customer_name: 'Erst KG',
    invoice_date: '2026-12-16', total_amount: 0, status: 'draft', currency: 'EUR' }, [])`)
  await openNewInvoice()
  await fill(program, 'input[name=invoiceNumber]', used)
  await fill(program, 'input[name=customerName]', 'Doppelt AG')
  await addLine({ description: 'Prüfung', unitPrice: '50' })
  await click(program, '[data-test=send]')
  await seeText(program, `die Rechnungsnummer ${used} ist bereits vergeben`)
  assert.equal(await pathname(program), '/invoices/new')
  assert.equal(await run('return document.querySelector("input[name=customerName]").value'), 'Doppelt AG')
  assert.equal(stored("SELECT COUNT(*) AS n FROM invoices WHERE customer_name = 'Doppelt AG'")[0].n, 0)
})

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

// The customers and products screens in the real program: a customer added
// through the dialog, found by the global search and opened marked, edited
// with a field emptied, its protected fields encrypted in invoice.db; a
// product added with the company's tax rate and found by the suggestion
// field; both screens and the delete refusal in German.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import path from 'node:path'
import { ORIGIN, makeHome, startProgram, waitFor } from './lib/program.mjs'
import { atPath, click, fill, find, seeText, signIn } from './lib/page.mjs'

const home = makeHome('pembrix-records-')
let program
let userId

before(async () => {
  program = await startProgram({ home })
  userId = await signIn(program, {
    password: 'records-test',
    seed: "await d.saveCompanyInfo({ user_id: id, company_name: 'Ada Studio', tax_percentage: 19 })",
  })
  await program.session.navigate(`${ORIGIN}/`)
  await find(program, '[data-test=sidebar]')
})
after(async () => {
  await program?.close()
})

const stored = (sql) =>
  JSON.parse(execFileSync('sqlite3', ['-json', path.join(home.dataDir, 'invoice.db'), sql], { encoding: 'utf8' }) || '[]')
const run = (script, args = []) => program.session.execute(script, args)
const tableRows = () =>
  run('return [...document.querySelectorAll("[data-test=table-row]")].map(r => [...r.cells].map(c => c.textContent.trim()))')
const markedRow = () => run('const r = document.querySelector("tr.animate-highlight-row"); return r && r.cells[0].textContent.trim()')

async function fillDialog(fields) {
  for (const [name, value] of Object.entries(fields)) await fill(program, `[role=dialog] input[name=${name}]`, value)
}

test('a customer is added, found by the search, opened marked and edited with a field emptied', async () => {
  await click(program, '[data-test=sidebar-customers]')
  await atPath(program, '/customers')
  await seeText(program, 'No customers yet')
  await click(program, '[data-test=customer-add]')
  await fillDialog({
    name: 'Müller Holzbau',
    email: 'info@mueller.example',
    phone: '0221 123',
    address: 'Hauptstr. 5',
    postal_code: '50667',
    city: 'Köln',
    country: 'Deutschland',
  })
  await click(program, '[data-test=dialog-confirm]')
  await waitFor(async () => (await tableRows()).some((r) => r[0] === 'Müller Holzbau'), { what: 'the new row' })
  const [{ id }] = stored('SELECT id FROM customers')

  await fill(program, '[data-test=search-input]', 'holzb')
  await click(program, '[data-test=search-result]')
  await waitFor(async () => (await run('return location.search')) === `?highlight=${id}`, { what: 'the highlight query' })
  await waitFor(async () => (await markedRow()) === 'Müller Holzbau', { what: 'the marked row' })
  await waitFor(async () => (await run('return location.href')) === `${ORIGIN}/customers`, {
    timeout: 15000,
    what: 'the query to be dropped',
  })
  assert.equal(await markedRow(), 'Müller Holzbau')

  await click(program, '[data-test=record-edit]')
  await waitFor(async () => (await run('return document.querySelector("[role=dialog] input[name=email]").value')) === 'info@mueller.example', {
    what: 'the edit form',
  })
  await fillDialog({ email: '', city: 'Bonn' })
  await click(program, '[data-test=dialog-confirm]')
  await waitFor(async () => (await tableRows())[0]?.[3] === 'Bonn', { what: 'the edited row' })
  assert.deepEqual((await tableRows())[0].slice(0, 4), ['Müller Holzbau', '', '0221 123', 'Bonn'])

  const [row] = stored('SELECT name, email, phone, address, postal_code, city, country FROM customers')
  assert.equal(row.email, '', 'the emptied e-mail is stored empty')
  assert.equal(row.phone, '0221 123')
  const plain = { name: 'Müller Holzbau', address: 'Hauptstr. 5', postal_code: '50667', city: 'Bonn', country: 'Deutschland' }
  for (const [column, text] of Object.entries(plain)) {
    assert.match(row[column], /^[A-Za-z0-9+/]{40,}={0,2}$/, `${column} is stored as an encrypted envelope`)
    assert.ok(!row[column].includes(text) && !Buffer.from(row[column], 'base64').toString('latin1').includes(text), column)
  }
})

test('a product starts with the company tax rate and is found through the suggestions', async () => {
  await click(program, '[data-test=sidebar-products]')
  await atPath(program, '/products')
  await click(program, '[data-test=product-add]')
  await waitFor(async () => (await run('return document.querySelector("[role=dialog] input[name=tax_rate]").value')) === '19', {
    what: "the company's tax rate",
  })
  await fillDialog({ name: 'Beratung Senior', description: 'Strategie und Workshops', unit_price: '95.5' })
  await run('const s = document.querySelector("[role=dialog] select[name=unit]"); s.value = "flat_rate"; s.dispatchEvent(new Event("change"))')
  await click(program, '[data-test=dialog-confirm]')
  await waitFor(async () => (await tableRows()).length === 1, { what: 'the product row' })
  assert.deepEqual((await tableRows())[0].slice(0, 5), ['Beratung Senior', 'Strategie und Workshops', '€95.50', 'Flat Rate', '19%'])
  assert.deepEqual(stored('SELECT name, unit_price, unit, tax_rate, user_id FROM products'), [
    { name: 'Beratung Senior', unit_price: 95.5, unit: 'flat_rate', tax_rate: 19, user_id: userId },
  ])

  await run(`const host = document.createElement('div')
    host.id = 'suggestion-line'
    host.style = 'position: fixed; top: 6rem; left: 16rem; width: 24rem; z-index: 60'
    document.body.append(host)
    window.__line = window.__pembrix.mountProductSuggestionInput(host)`)
  const field = await find(program, '#suggestion-line input')
  await program.session.type(field, 'senior')
  const entry = await waitFor(
    () => run('const e = document.querySelector("#suggestion-line [data-test=product-suggestion-entry]"); return e && e.textContent'),
    { what: 'a suggestion' },
  )
  assert.match(entry, /Beratung Senior.*Strategie und Workshops.*€95\.50.*Flat Rate/)
  await program.session.type(field, '\uE015\uE007')
  const line = await waitFor(() => run('return window.__line.picked.length && [window.__line.text.value, window.__line.picked[0].unit, window.__line.picked[0].tax_rate]'), {
    what: 'the pick',
  })
  assert.deepEqual(line, ['Beratung Senior', 'flat_rate', 19])
  assert.equal(await run('return document.querySelector("#suggestion-line input").value'), 'Beratung Senior')
  assert.equal(await run('return !!document.querySelector("#suggestion-line [data-test=product-suggestions]")'), false)
})

test('both screens and the refused deletion speak German', async () => {
  const [{ id }] = stored('SELECT id FROM customers')
  const seeded = await program.session.executeAsync(
    `const [customerId, userId, done] = arguments
     window.__pembrix.database.createInvoice({ invoice_number: 'RE-1', user_id: userId, customer_id: customerId,
       customer_name: 'Müller Holzbau', invoice_date: '2026-12-16', total_amount: 119, status: 'draft' }, [])
       .then(done, (e) => done('ERROR ' + e))`,
    [id, userId],
  )
  assert.equal(typeof seeded, 'number', String(seeded))
  await run('localStorage.setItem("locale", "de")')
  await program.session.navigate(`${ORIGIN}/products`)
  await seeText(program, 'Produkt hinzufügen')
  await waitFor(async () => (await tableRows())[0]?.[2] === '95,50\u00a0€', { what: 'the German price' })
  assert.equal((await tableRows())[0][3], 'Pauschale')

  await click(program, '[data-test=sidebar-customers]')
  await seeText(program, 'Kunde hinzufügen')
  await click(program, '[data-test=record-delete]')
  await seeText(program, 'Möchten Sie diesen Kunden wirklich löschen?')
  await click(program, '[data-test=dialog-confirm]')
  await seeText(program, 'Kunde kann nicht gelöscht werden. Es gibt 1 rechnung.')
  assert.equal(stored('SELECT COUNT(*) AS n FROM customers')[0].n, 1)
})

// The document editors in the real program: an invoice written with a new
// customer and two lines, exported through the scripted save dialog and locked
// with the very bytes written, read-only after a restart; an accepted quote
// converted into an invoice; a template written in its editor.
import { test, after } from 'node:test'
import assert from 'node:assert/strict'
import crypto from 'node:crypto'
import fs from 'node:fs'
import path from 'node:path'
import { makeHome, startProgram, waitFor } from './lib/program.mjs'

const home = makeHome('pembrix-editors-')
const PASSWORD = 'editors-test'
let program

after(async () => {
  await program?.close()
  fs.rmSync(home.root, { recursive: true, force: true })
})

const exists = (css) => program.session.execute('return !!document.querySelector(arguments[0])', [css])
const pathname = () => program.session.execute('return location.pathname')

/** Runs `body` (an async function's body with `d`, the data service, and `ipc`) in the page. */
async function inPage(body, args = []) {
  const answer = await program.session.executeAsync(
    `const done = arguments[arguments.length - 1]; const args = [...arguments].slice(0, -1);
     (async () => { const { database: d, ipc } = window.__pembrix; ${body} })()
       .then((value) => done({ value }), (e) => done({ error: String(e) }))`,
    args,
  )
  assert.equal(answer.error, undefined, answer.error)
  return answer.value
}

async function unlock() {
  await waitFor(() => program.session.execute('return !!window.__pembrix'), { what: 'the automation hook' })
  await inPage(`await ipc.invoke('derive_and_set_encryption_key', { password: args[0] })`, [PASSWORD])
}

async function signIn() {
  await unlock()
  return inPage(
    `await ipc.invoke('plugin:vault|initialize', { path: args[0], password: args[1] })
     await ipc.invoke('plugin:vault|save', { path: args[0] })
     const id = await d.createUser('Ada')
     await d.completeOnboarding(id)
     localStorage.setItem('user', JSON.stringify({ id, name: 'Ada' }))
     localStorage.setItem('isAuthenticated', 'true')
     return id`,
    [path.join(home.dataDir, 'vault-password.hold'), PASSWORD],
  )
}

async function open(route, marker) {
  await program.session.navigate(`pembrix://localhost${route}`)
  await waitFor(() => exists(marker), { what: `${marker} on ${route}` })
}

async function typeInto(css, text) {
  await program.session.type(await program.session.find(css), text)
}

async function click(css) {
  await program.session.click(await program.session.find(css))
}

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex')

test('an issued invoice is exported, locked with the same bytes, and read-only after a restart', async () => {
  program = await startProgram({ home })
  const user = await signIn()
  const target = path.join(home.env.HOME, 'Invoice.pdf')
  fs.mkdirSync(path.join(home.dataDir, 'automation'), { recursive: true })
  fs.writeFileSync(path.join(home.dataDir, 'automation', 'dialog.json'), JSON.stringify({ save: target }))

  await open('/invoices/new', '[data-test=invoice-editor]')
  await waitFor(async () => (await program.session.execute('return document.querySelector("[name=invoiceNumber]").value')) !== '', {
    what: 'the proposed number',
  })
  await typeInto('input[name=customerName]', 'Linus Torvalds')
  await click('[data-test=save-as-customer]')
  await waitFor(async () => !(await exists('[data-test=save-as-customer]')), { what: 'the saved customer' })
  await click('[data-test=add-line]')
  await click('[data-test=add-line]')
  const lines = await program.session.findAll('[data-test=line] input[name=unitPrice]')
  await program.session.type(lines[0], '100')
  await program.session.type(lines[1], '50')
  await click('[data-test=send]')
  await waitFor(async () => (await pathname()) === '/invoices', { what: 'the list after saving' })

  const [invoice] = await inPage('return d.listInvoices(args[0])', [user])
  assert.equal(invoice.status, 'sent')
  assert.equal(invoice.customer_name, 'Linus Torvalds')
  assert.ok(invoice.customer_id > 0)

  await open(`/invoices/${invoice.id}`, '[data-test=invoice-editor] [data-test=download]')
  await click('[data-test=download]')
  await waitFor(() => exists('[data-test=locked-notice]'), { what: 'the read-only view', timeout: 20000 })
  const stored = await inPage('return d.getInvoicePdf(args[0])', [invoice.id])
  const written = fs.readFileSync(target)
  assert.equal(written.subarray(0, 5).toString(), '%PDF-')
  assert.equal(sha256(written), sha256(Buffer.from(stored, 'base64')))

  await program.close()
  program = await startProgram({ home })
  await unlock()
  await open(`/invoices/${invoice.id}`, '[data-test=locked-notice]')
  assert.equal(await exists('[data-test=send]'), false)
})

test('an accepted quote becomes an invoice, and a template is written in its editor', async () => {
  const [user] = await inPage(`return [JSON.parse(localStorage.getItem('user')).id]`)
  const quoteId = await inPage(
    `const customer = await d.createCustomer({ name: 'Grace Hopper', created_by: args[0] })
     return d.createQuote({ quote_number: 'Q-1', user_id: args[0], customer_id: customer, customer_name: 'Grace Hopper',
       quote_date: '2025-01-20', total_amount: 100, status: 'accepted', currency: 'EUR' },
       [{ position: 1, description: 'Workshop', quantity: 1, unit: 'flat_rate', unit_price: 100, tax_rate: 0, discount: 0, total: 100 }])`,
    [user],
  )
  await open(`/quotes/${quoteId}`, '[data-test=convert]')
  await click('[data-test=convert]')
  await waitFor(async () => /^\/invoices\/\d+$/.test(await pathname()), { what: 'the new invoice' })
  const invoiceId = Number((await pathname()).split('/').pop())
  const converted = await inPage('return d.getInvoiceWithItems(args[0])', [invoiceId])
  assert.equal(converted.customer_name, 'Grace Hopper')
  assert.equal(converted.items[0].description, 'Workshop')

  await open('/templates/new', '[data-test=template-editor]')
  await typeInto('input[name=templateName]', 'Retainer')
  await click('[data-test=add-line]')
  await typeInto('[data-test=line] input[name=description]', 'Monthly support')
  await click('[data-test=save]')
  await waitFor(async () => (await pathname()) === '/templates', { what: 'the template list' })
  const [template] = await inPage('return d.listTemplates(args[0])', [user])
  assert.equal(template.name, 'Retainer')
  assert.equal(template.item_count, 1)
})

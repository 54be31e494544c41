// The document editors in the real program: an invoice written with a new
// customer and two lines, exported through the scripted save dialog and locked
// with the very bytes written, read-only after a restart; an accepted quote
// converted into an invoice; a template written in its editor and an invoice
// started from it.
import { test, after } from 'node:test'
import assert from 'node:assert/strict'
import crypto from 'node:crypto'
import fs from 'node:fs'
import path from 'node:path'
import { makeHome, startProgram, waitFor } from './lib/program.mjs'
import { atPath, click, fill, find, pathname, signIn } from './lib/page.mjs'

const home = makeHome('pembrix-editors-')
const PASSWORD = 'editors-test'
let program
let user

after(async () => {
  await program?.close()
})

/** Runs `body` (an async function's body with `d`, the data service, and `args`) in the page. */
async function inPage(body, args = []) {
  const answer = await program.session.executeAsync(
    `const done = arguments[arguments.length - 1]; const args = [...arguments].slice(0, -1);
     (async () => { const { database: d } = window.__pembrix; ${body} })()
       .then((value) => done({ value }), (e) => done({ error: String(e) }))`,
    args,
  )
  assert.equal(answer.error, undefined, answer.error)
  return answer.value
}

async function open(route, marker) {
  await program.session.navigate(`pembrix://localhost${route}`)
  await find(program, marker, 20000)
}

const exists = (css) => program.session.execute('return !!document.querySelector(arguments[0])', [css])
const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex')

test('an issued invoice is exported, locked with the same bytes, and read-only after a restart', async () => {
  program = await startProgram({ home })
  user = await signIn(program, { password: PASSWORD })
  const target = path.join(home.env.HOME, 'Invoice.pdf')
  fs.mkdirSync(path.join(home.dataDir, 'automation'), { recursive: true })
  fs.writeFileSync(path.join(home.dataDir, 'automation', 'dialog.json'), JSON.stringify({ save: target }))

  await open('/invoices/new', '[data-test=invoice-editor]')
  await waitFor(async () => (await program.session.execute('return document.querySelector("[name=invoiceNumber]").value')) !== '', {
    what: 'the proposed number',
  })
  await fill(program, 'input[name=customerName]', 'Linus Torvalds')
  await click(program, '[data-test=save-as-customer]')
  await waitFor(async () => !(await exists('[data-test=save-as-customer]')), { what: 'the saved customer' })
  await click(program, '[data-test=add-line]')
  await click(program, '[data-test=add-line]')
  const prices = await program.session.findAll('[data-test=line] input[name=unitPrice]')
  await program.session.type(prices[0], '100')
  await program.session.type(prices[1], '50')
  await click(program, '[data-test=send]')
  await atPath(program, '/invoices')

  const [invoice] = await inPage('return d.listInvoices(args[0])', [user])
  assert.equal(invoice.status, 'sent')
  assert.equal(invoice.customer_name, 'Linus Torvalds')
  assert.ok(invoice.customer_id > 0)

  await open(`/invoices/${invoice.id}`, '[data-test=invoice-editor] [data-test=download]')
  await click(program, '[data-test=download]')
  await find(program, '[data-test=locked-notice]', 30000)
  const stored = await inPage('return d.getInvoicePdf(args[0])', [invoice.id])
  const written = fs.readFileSync(target)
  assert.equal(written.subarray(0, 5).toString(), '%PDF-')
  assert.equal(sha256(written), sha256(Buffer.from(stored, 'base64')))

  await program.close()
  program = await startProgram({ home })
  // The start found the vault locked and cleared the login state; unlock and sign in again.
  const unlocked = await program.invoke('derive_and_set_encryption_key', { password: PASSWORD })
  assert.equal(unlocked.ok, true)
  await program.session.execute(
    `localStorage.setItem('user', JSON.stringify({ id: arguments[0], name: 'Ada' })); localStorage.setItem('isAuthenticated', 'true')`,
    [user],
  )
  await open(`/invoices/${invoice.id}`, '[data-test=locked-notice]')
  assert.equal(await exists('[data-test=send]'), false)
})

test('an accepted quote becomes an invoice', async () => {
  const quoteId = await inPage(
    `const customer = await d.createCustomer({ name: 'Grace Hopper', created_by: args[0] })
     return d.createQuote({ quote_number: 'Q-1', user_id: args[0], customer_id: customer, customer_name: 'Grace Hopper',
       quote_date: '2025-01-20', total_amount: 100, status: 'accepted', currency: 'EUR' },
       [{ position: 1, description: 'Workshop', quantity: 1, unit: 'flat_rate', unit_price: 100, tax_rate: 0, discount: 0, total: 100 }])`,
    [user],
  )
  await open(`/quotes/${quoteId}`, '[data-test=convert]')
  await click(program, '[data-test=convert]')
  await waitFor(async () => /^\/invoices\/\d+$/.test(await pathname(program)), { what: 'the new invoice' })
  const invoiceId = Number((await pathname(program)).split('/').pop())
  const converted = await inPage('return d.getInvoiceWithItems(args[0])', [invoiceId])
  assert.equal(converted.customer_name, 'Grace Hopper')
  assert.equal(converted.items[0].description, 'Workshop')
})

test('a template written in its editor starts an invoice for a chosen customer', async () => {
  await open('/templates/new', '[data-test=template-editor]')
  await fill(program, 'input[name=templateName]', 'Retainer')
  await click(program, '[data-test=add-line]')
  await fill(program, '[data-test=line] input[name=description]', 'Monthly support')
  await fill(program, '[data-test=line] input[name=unitPrice]', '400')
  await click(program, '[data-test=save]')
  await atPath(program, '/templates')
  const [template] = await inPage('return d.listTemplates(args[0])', [user])
  assert.equal(template.name, 'Retainer')
  assert.equal(template.item_count, 1)

  await open('/invoices', '[data-test=invoices-from-template]')
  await click(program, '[data-test=invoices-from-template]')
  await fill(program, '[data-test=from-template-dialog] input[name=templateCustomer]', 'Grace')
  await click(program, '[data-test=customer-result]')
  await find(program, '[data-test=chosen-customer]')
  await program.session.execute(
    `const s = document.querySelector('[data-test=template-select]'); s.value = String(arguments[0]);
     s.dispatchEvent(new Event('change', { bubbles: true }))`,
    [template.id],
  )
  await click(program, '[data-test=template-create]')
  await waitFor(async () => /^\/invoices\/\d+$/.test(await pathname(program)), { what: 'the invoice from the template' })
  await find(program, '[data-test=invoice-editor] [data-test=line]')
  const made = await inPage('return d.getInvoiceWithItems(args[0])', [Number((await pathname(program)).split('/').pop())])
  assert.equal(made.customer_name, 'Grace Hopper')
  assert.equal(made.items[0].description, 'Monthly support')
  assert.equal(made.total_amount, 400)
})

// The document lists and the analysis dashboard in the real program: marking a
// locked invoice paid stores its status and payment date, a locked invoice
// cannot be deleted, an accepted quote converts into an invoice, and the
// dashboard draws both charts in the light and the dark theme.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { makeHome, startProgram, waitFor } from './lib/program.mjs'
import { call, pathname, signIn } from './lib/page.mjs'

const home = makeHome('pembrix-lists-')
let program
let seeded

const exists = (css) => program.session.execute('return !!document.querySelector(arguments[0])', [css])
const select = (query, values = []) => call(program, 'plugin:sql|select', { db: 'sqlite:invoice.db', query, values })

// Clicks the button of `label` inside the table row that mentions `text`.
function clickRowButton(text, label) {
  return program.session.execute(
    `const [text, label] = arguments
     const row = [...document.querySelectorAll('[data-test=table-row]')].find((r) => r.textContent.includes(text))
     const button = row && [...row.querySelectorAll('button')].find((b) => b.textContent.trim() === label)
     if (!button) return false
     button.click()
     return true`,
    [text, label],
  )
}

const rowButtons = (text) =>
  program.session.execute(
    `const row = [...document.querySelectorAll('[data-test=table-row]')].find((r) => r.textContent.includes(arguments[0]))
     return row ? [...row.querySelectorAll('button')].map((b) => b.textContent.trim()) : null`,
    [text],
  )

async function open(route, ready) {
  await program.session.navigate(`pembrix://localhost${route}`)
  await waitFor(() => exists(ready), { what: `${route} to show ${ready}`, timeout: 20000 })
}

// Two invoices (one sent and locked with a stored PDF, one draft) and an
// accepted quote, all for one customer.
const SEED = `
  const customerId = await d.createCustomer({ name: 'Adler Bau', city: 'Bonn', created_by: id })
  const item = { position: 1, description: 'Consulting', quantity: 2, unit_price: 400, unit: 'hour', tax_rate: 19, discount: 0, total: 800 }
  const invoice = (number, status, date) => ({ invoice_number: number, user_id: id, customer_id: customerId,
    customer_name: 'Adler Bau', invoice_date: date, due_date: '2026-12-31', total_amount: 952, status, currency: 'EUR' })
  const locked = await d.createInvoice(invoice('RE-LOCKED', 'sent', '2026-03-02'), [item])
  await d.lockInvoice(locked, btoa('%PDF-1.4 stored copy'))
  await d.createInvoice(invoice('RE-OPEN', 'draft', '2026-03-01'), [item])
  await d.createQuote({ quote_number: 'A-2026-0001', user_id: id, customer_id: customerId, customer_name: 'Adler Bau',
    quote_date: '2026-03-01', valid_until: '2099-12-31', total_amount: 952, status: 'accepted', currency: 'EUR' }, [item])
`

before(async () => {
  program = await startProgram({ home })
  await signIn(program, { password: 'lists-test', seed: SEED })
  const [locked] = await select("SELECT id FROM invoices WHERE invoice_number = 'RE-LOCKED'")
  const [quote] = await select("SELECT id FROM quotes WHERE quote_number = 'A-2026-0001'")
  seeded = { locked: locked.id, quote: quote.id }
})

after(async () => {
  await program?.close()
})

test('a locked invoice is marked paid with its payment date and keeps its stored PDF', async () => {
  await open('/invoices', '[data-test=table-row]')
  assert.equal(await clickRowButton('RE-LOCKED', 'Mark as Paid'), true)
  await waitFor(() => exists('input[name=paymentDate]'), { what: 'the payment-date dialog' })
  await program.session.execute(`
    const yesterday = [...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent.trim() === 'Yesterday')
    yesterday.click()`)
  const expected = await program.session.execute(`
    const d = new Date(); d.setDate(d.getDate() - 1)
    return d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0') + '-' + String(d.getDate()).padStart(2, '0')`)
  await waitFor(async () => (await program.session.execute('return document.querySelector("input[name=paymentDate]").value')) === expected,
    { what: 'yesterday in the date field' })
  await program.session.execute(`
    [...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent.trim() === 'Mark as Paid').click()`)
  await waitFor(async () => {
    const buttons = await rowButtons('RE-LOCKED')
    return buttons && !buttons.includes('Mark as Paid')
  }, { what: 'the list to reload without Mark as Paid' })

  const [row] = await select('SELECT status, paid_at, locked_at, length(pdf_data) AS pdf FROM invoices WHERE id = ?', [seeded.locked])
  assert.equal(row.status, 'paid')
  assert.equal(row.paid_at, expected)
  assert.ok(row.locked_at)
  assert.ok(row.pdf > 0)
})

test('a locked invoice offers no Delete and the service refuses deleting it', async () => {
  await open('/invoices', '[data-test=table-row]')
  assert.deepEqual(await rowButtons('RE-LOCKED'), ['Edit'])
  assert.deepEqual(await rowButtons('RE-OPEN'), ['Edit', 'Mark as Paid', 'Delete'])
  const refusal = await program.session.executeAsync(
    `const [id, done] = arguments
     window.__pembrix.database.deleteInvoice(id).then(() => done('deleted'), (e) => done(String(e.message ?? e)))`,
    [seeded.locked],
  )
  assert.equal(refusal, 'Cannot delete a locked invoice')
  assert.equal((await select('SELECT COUNT(*) AS n FROM invoices WHERE id = ?', [seeded.locked]))[0].n, 1)
})

test('an accepted quote converts into a draft invoice that opens in the editor', async () => {
  await open('/quotes', '[data-test=table-row]')
  assert.equal(await clickRowButton('A-2026-0001', 'Convert to Invoice'), true)
  await waitFor(async () => /^\/invoices\/\d+$/.test(await pathname(program)), { what: 'the new invoice route' })
  const id = Number((await pathname(program)).split('/').pop())
  const [invoice] = await select('SELECT status, customer_name, total_amount FROM invoices WHERE id = ?', [id])
  assert.deepEqual(invoice, { status: 'draft', customer_name: 'Adler Bau', total_amount: 952 })
  const [quote] = await select('SELECT status FROM quotes WHERE id = ?', [seeded.quote])
  assert.equal(quote.status, 'accepted')
})

// Whether a chart's canvas holds any drawn pixel.
const chartDrawn = (css) =>
  program.session.execute(
    `const canvas = document.querySelector(arguments[0] + ' canvas')
     if (!canvas || canvas.width === 0 || canvas.height === 0) return false
     const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data
     for (let i = 3; i < pixels.length; i += 4) if (pixels[i] !== 0) return true
     return false`,
    [css],
  )

for (const theme of ['light', 'dark']) {
  test(`the dashboard draws both charts in the ${theme} theme`, async () => {
    await program.session.execute('localStorage.setItem("theme-preference", arguments[0])', [theme])
    await open('/analysis', '[data-test=dashboard-period]')
    await program.session.execute(`
      const s = document.querySelector('[data-test=dashboard-period]')
      s.value = 'all_time'
      s.dispatchEvent(new Event('change'))`)
    await waitFor(() => exists('[data-test=status-pie-chart] canvas'), { what: 'the doughnut', timeout: 20000 })
    assert.equal(await program.session.execute('return document.documentElement.getAttribute("data-theme")'), theme)
    await waitFor(() => chartDrawn('[data-test=status-pie-chart]'), { what: 'the doughnut drawn' })
    await waitFor(() => chartDrawn('[data-test=monthly-trend-chart]'), { what: 'the trend line drawn' })
  })
}

test('the bridge answers a list of calls in order, each by its own command', async () => {
  const answers = await program.session.executeAsync(
    `const done = arguments[0]
     const message = JSON.stringify([
       ['encrypt_data', { plaintext: 'Adler Bau' }],
       ['no_such_command', {}],
       'not a call',
       ['is_vault_unlocked', {}],
     ])
     window.webkit.messageHandlers.pembrix.postMessage(message).then((text) => done(JSON.parse(text)), (e) => done(String(e)))`,
  )
  assert.equal(answers.length, 4)
  assert.equal(answers[0].ok, true)
  assert.deepEqual(answers.slice(1), [
    { ok: false, value: 'Command no_such_command not found' },
    { ok: false, value: 'malformed IPC message' },
    { ok: true, value: true },
  ])
  const plain = await call(program, 'decrypt_data', { ciphertext: answers[0].value })
  assert.equal(plain, 'Adler Bau')
})

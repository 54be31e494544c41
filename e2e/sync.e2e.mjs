// Device sync between real program instances paired through a real
// `nats-server -js`: data written through the page's own services arrives on
// the other device attached to the same rows (compared by uuid), issued
// invoices keep their lock and PDF, and a number taken on both devices keeps
// both invoices and is reported, and an invoice too long for the message
// headers still arrives with all its lines, as does an invoice for a
// customer that the other device deleted meanwhile, and an invoice that
// billed an appointment stays deleted.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { inPage, pairDevices, referencesByUuid, select, syncGroup, syncPass, syncUntilSettled } from './lib/syncDevices.mjs'

const group = syncGroup()
const device = (options) => group.device(options)

const item = (position, description, quantity, price) => ({
  position,
  description,
  quantity,
  unit: 'piece',
  unit_price: price,
  tax_rate: 19,
  total: quantity * price,
})

/** A customer and an invoice for it with the given items, written as the editors write them. */
async function writeInvoice(d, { number, customer, items }) {
  return inPage(
    d,
    `const [userId, number, customer, items] = args
     const customerId = await d.createCustomer({ name: customer, city: 'Köln', created_by: userId })
     const id = await d.createInvoice({ invoice_number: number, user_id: userId, customer_id: customerId,
       customer_name: customer, invoice_date: '2026-12-01', status: 'sent',
       total_amount: items.reduce((s, i) => s + i.total, 0) }, items)
     return { id, customerId }`,
    d.userId,
    number,
    customer,
    items,
  )
}

test('every row arrives attached to the same rows as on the sender', async () => {
  const a = await device({ name: 'Anna' })
  const b = await device({ name: 'Ben' })
  // B has rows of its own first, so A's rows get other ids there.
  await inPage(
    b,
    `const [userId] = args
     await d.createCustomer({ name: 'B-Kunde Eins', created_by: userId })
     await d.createCustomer({ name: 'B-Kunde Zwei', created_by: userId })
     await d.saveCompanyInfo({ user_id: userId, company_name: 'Ben GmbH' })`,
    b.userId,
  )
  await inPage(
    a,
    `const [userId] = args
     await d.saveCompanyInfo({ user_id: userId, company_name: 'Anna AG', iban: 'DE89370400440532013000' })
     await d.createProduct({ user_id: userId, name: 'Beratung', unit_price: 90 })
     const customerId = await d.createCustomer({ name: 'Dieter Dos', city: 'Bonn', created_by: userId })
     await d.createQuote({ quote_number: 'AN-2026-12-1', user_id: userId, customer_id: customerId, customer_name: 'Dieter Dos',
       quote_date: '2026-12-01', valid_until: '2026-12-31', status: 'draft', total_amount: 90 },
       [{ position: 1, description: 'Angebot', quantity: 1, unit_price: 90, total: 90 }])`,
    a.userId,
  )
  await writeInvoice(a, { number: 'RE-2026-12-1', customer: 'Erika Eins', items: [item(1, 'Beratung', 2, 90), item(2, 'Reise', 1, 40)] })
  await pairDevices(group.server, a, b)
  const settled = await syncUntilSettled([a, b])
  assert.deepEqual(settled.map((r) => r.errors), [[], []])

  const onA = await referencesByUuid(a)
  const onB = await referencesByUuid(b)
  for (const [what, target] of Object.entries(onA)) assert.equal(onB[what], target, what)
  for (const [what, target] of Object.entries(onB)) if (what in onA) assert.equal(onA[what], target, what)
  // B's own customers gained no invoice, and B's user still has one company row.
  const bCustomers = await select(b, 'SELECT c.id, (SELECT COUNT(*) FROM invoices WHERE customer_id = c.id) AS n FROM customers c WHERE created_by = ?', [b.userId])
  assert.deepEqual(bCustomers.map((c) => c.n), [0, 0])
  assert.deepEqual(await select(b, 'SELECT COUNT(*) AS n FROM company_info WHERE user_id = ?', [b.userId]), [{ n: 1 }])
  // A's customers read on B, under the same password.
  const anna = (await select(b, "SELECT id FROM users WHERE name = 'Anna'"))[0].id
  const names = await inPage(b, 'return (await d.listCustomers(args[0])).map((c) => c.name)', anna)
  assert.deepEqual(names.sort(), ['Dieter Dos', 'Erika Eins'])
})

test('an issued invoice survives a concurrent offline edit on the other device, with its PDF', async () => {
  const a = await device({ name: 'Anna' })
  const b = await device({ name: 'Ben' })
  const { id } = await writeInvoice(a, { number: 'RE-2026-12-7', customer: 'Lotte', items: [item(1, 'Montage', 3, 50)] })
  await pairDevices(group.server, a, b)
  await syncUntilSettled([a, b])
  const onB = (await select(b, "SELECT id FROM invoices WHERE invoice_number = 'RE-2026-12-7'"))[0].id
  const pdf = Buffer.from('%PDF-1.4\n% issued on A\n').toString('base64')
  await inPage(a, 'await d.lockInvoice(args[0], args[1])', id, pdf)
  await inPage(
    b,
    `await d.updateInvoice({ id: args[0], total_amount: 5, notes: 'offline', items: [{ position: 1, description: 'Anders', quantity: 1, unit_price: 5, total: 5 }] })`,
    onB,
  )
  const results = [await syncPass(a), await syncPass(b), await syncPass(a), await syncPass(b)]
  assert.ok(results.some((r) => r.conflicts > 0), JSON.stringify(results))
  for (const d of [a, b]) {
    const [inv] = await select(d, "SELECT total_amount, notes, locked_at IS NOT NULL AS locked, pdf_data FROM invoices WHERE invoice_number = 'RE-2026-12-7'")
    assert.deepEqual(inv, { total_amount: 150, notes: null, locked: 1, pdf_data: pdf })
    const items = await select(d, "SELECT description, total FROM invoice_items WHERE invoice_id = (SELECT id FROM invoices WHERE invoice_number = 'RE-2026-12-7')")
    assert.deepEqual(items, [{ description: 'Montage', total: 150 }])
  }
  assert.equal(await inPage(b, 'return await d.getInvoicePdf(args[0])', onB), pdf)
})

test('the same number issued on two devices keeps both invoices and is reported by number', async () => {
  const a = await device({ name: 'Anna' })
  const b = await device({ name: 'Ben' })
  await pairDevices(group.server, a, b)
  await writeInvoice(a, { number: 'RE-2026-12-3', customer: 'Von A', items: [item(1, 'A', 1, 10)] })
  await writeInvoice(b, { number: 'RE-2026-12-3', customer: 'Von B', items: [item(1, 'B', 1, 20)] })
  for (let round = 0; round < 3; round += 1) {
    for (const d of [a, b]) {
      const r = await syncPass(d)
      if (round > 0) assert.ok(r.errors.some((e) => e.includes('Invoice number RE-2026-12-3 is used by two invoices')), JSON.stringify(r.errors))
    }
  }
  for (const [d, own] of [[a, 'Von A'], [b, 'Von B']]) {
    assert.deepEqual(await select(d, 'SELECT customer_name FROM invoices'), [{ customer_name: own }])
    assert.deepEqual(await select(d, "SELECT COUNT(*) AS n FROM sync_held_changes WHERE entity_type = 'invoices'"), [{ n: 1 }])
  }
  // B renumbers its own: both devices then hold both invoices.
  const bId = (await select(b, 'SELECT id FROM invoices'))[0].id
  await inPage(b, "await d.updateInvoice({ id: args[0], invoice_number: 'RE-2026-12-4' })", bId)
  const settled = await syncUntilSettled([a, b])
  assert.deepEqual(settled.map((r) => r.errors), [[], []])
  for (const d of [a, b]) {
    assert.deepEqual(await select(d, 'SELECT invoice_number, customer_name, total_amount FROM invoices ORDER BY invoice_number'), [
      { invoice_number: 'RE-2026-12-3', customer_name: 'Von A', total_amount: 10 },
      { invoice_number: 'RE-2026-12-4', customer_name: 'Von B', total_amount: 20 },
    ])
  }
})

test('a device with another password keeps its own customer list and says the passwords differ', async () => {
  const a = await device({ name: 'Anna' })
  const c = await device({ name: 'Carl', password: 'a different password' })
  await inPage(c, "await d.createCustomer({ name: 'Carls Kunde', created_by: args[0] })", c.userId)
  await writeInvoice(a, { number: 'RE-2026-12-9', customer: 'Annas Kunde', items: [item(1, 'A', 1, 10)] })
  await pairDevices(group.server, a, c)
  await syncPass(a)
  for (let pass = 0; pass < 2; pass += 1) {
    const r = await syncPass(c)
    assert.ok(r.errors.some((e) => e.includes("the devices' passwords differ")), JSON.stringify(r.errors))
  }
  // C's own list still reads; A's customer waits, and so does the invoice naming it.
  assert.deepEqual(await inPage(c, 'return (await d.listCustomers(args[0])).map((x) => x.name)', c.userId), ['Carls Kunde'])
  const users = await select(c, 'SELECT id FROM users')
  for (const u of users) await inPage(c, 'await d.listCustomers(args[0])', u.id)
  assert.deepEqual(await select(c, "SELECT entity_type FROM sync_held_changes ORDER BY id"), [
    { entity_type: 'customers' },
    { entity_type: 'invoices' },
    { entity_type: 'invoice_items' },
  ])
})

test('kills of the receiving program while it applies lose no change', async () => {
  const a = await device({ name: 'Anna' })
  const b = await device({ name: 'Ben' })
  await inPage(
    a,
    `const [userId] = args
     for (let i = 1; i <= 40; i += 1) {
       const customerId = await d.createCustomer({ name: 'Kunde ' + i, created_by: userId })
       for (let j = 1; j <= 3; j += 1) {
         const n = (i - 1) * 3 + j
         await d.createInvoice({ invoice_number: 'RE-2026-12-' + n, user_id: userId, customer_id: customerId,
           customer_name: 'Kunde ' + i, invoice_date: '2026-12-01', status: 'sent', total_amount: 30 },
           [{ position: 1, description: 'Eins', quantity: 1, unit_price: 10, total: 10 },
            { position: 2, description: 'Zwei', quantity: 2, unit_price: 10, total: 20 }])
       }
     }`,
    a.userId,
  )
  await pairDevices(group.server, a, b)
  while ((await syncPass(a)).sent > 0);
  const expected = { customers: 40, invoices: 120, invoice_items: 240 }

  const applied = async () => (await select(b, 'SELECT COUNT(*) AS n FROM sync_metadata'))[0].n
  // Passes run back to back in B's page; the program is killed while they
  // apply, at several moments, and started again.
  for (const threshold of [40, 200, 330]) {
    await b.session.execute(
      `window.__passes = (async () => { for (;;) await window.__pembrix.ipc.invoke('sync_now') })().catch(() => {})`,
    )
    await waitForCount(applied, threshold)
    await b.kill()
    await b.reopen()
  }
  const deadline = Date.now() + 120000
  for (;;) {
    const r = await syncPass(b)
    assert.equal(r.failed, undefined, r.failed)
    const counts = {}
    for (const table of Object.keys(expected)) counts[table] = (await select(b, `SELECT COUNT(*) AS n FROM ${table}`))[0].n
    if (JSON.stringify(counts) === JSON.stringify(expected) && r.errors.length === 0) break
    // Changes fetched but not acknowledged before a kill come again once the
    // server's acknowledgement wait has passed.
    assert.ok(Date.now() < deadline, `still missing: ${JSON.stringify(counts)} ${JSON.stringify(r.errors.slice(0, 3))}`)
    await new Promise((resolve) => setTimeout(resolve, 1000))
  }
  const onA = await referencesByUuid(a)
  const onB = await referencesByUuid(b)
  for (const [what, target] of Object.entries(onA)) assert.equal(onB[what], target, what)
  assert.deepEqual(await select(b, 'SELECT COUNT(*) AS n FROM sync_held_changes'), [{ n: 0 }])
})

async function waitForCount(count, threshold) {
  const end = Date.now() + 60000
  while ((await count()) < threshold) {
    assert.ok(Date.now() < end, `fewer than ${threshold} changes applied`)
    await new Promise((resolve) => setTimeout(resolve, 20))
  }
}

test('concurrent edits of one invoice leave every device with one edit’s items and a matching total', async () => {
  const [a, b, c] = [await device({ name: 'Anna' }), await device({ name: 'Ben' }), await device({ name: 'Cleo' })]
  const { id } = await writeInvoice(a, { number: 'RE-2026-12-5', customer: 'Gemeinsam', items: [item(1, 'Alt', 1, 100)] })
  await pairDevices(group.server, a, b, c)
  await syncUntilSettled([a, b, c])
  const onB = (await select(b, "SELECT id FROM invoices WHERE invoice_number = 'RE-2026-12-5'"))[0].id
  const edit = (items) =>
    `await d.updateInvoice({ id: args[0], total_amount: ${items.reduce((s, i) => s + i.total, 0)}, items: ${JSON.stringify(items)} })`
  await inPage(a, edit([item(1, 'A eins', 1, 10), item(2, 'A zwei', 1, 20)]), id)
  await inPage(b, edit([item(1, 'B eins', 4, 100)]), onB)
  await syncUntilSettled([a, b, c])
  const states = []
  for (const d of [a, b, c]) {
    const [inv] = await select(d, "SELECT id, total_amount FROM invoices WHERE invoice_number = 'RE-2026-12-5'")
    const items = await select(d, 'SELECT description, total FROM invoice_items WHERE invoice_id = ? ORDER BY position', [inv.id])
    assert.equal(inv.total_amount, items.reduce((s, i) => s + i.total, 0), JSON.stringify(items))
    states.push(items.map((i) => i.description).join(', '))
  }
  assert.ok(['A eins, A zwei', 'B eins'].includes(states[0]), states[0])
  assert.deepEqual(states, [states[0], states[0], states[0]])
})

test('an issued invoice of 200 long lines with umlauts and emoji arrives whole, with its PDF', async () => {
  const a = await device({ name: 'Anna' })
  const b = await device({ name: 'Ben' })
  await pairDevices(group.server, a, b)
  const items = Array.from({ length: 200 }, (_, i) =>
    item(i + 1, `Pos. ${i + 1}: Heizkörper-Montage in Küche, Flur und Bädern – Überstunden am Wochenende 🔧`, 1, 12.5),
  )
  const { id } = await writeInvoice(a, { number: 'RE-2026-12-200', customer: 'Müller & Söhne 🏠', items })
  const pdf = Buffer.from('%PDF-1.4\n' + 'Rechnung RE-2026-12-200 '.repeat(4000)).toString('base64')
  await inPage(a, 'await d.lockInvoice(args[0], args[1])', id, pdf)
  const settled = await syncUntilSettled([a, b])
  assert.deepEqual(settled.map((r) => r.errors), [[], []])
  const invoice = "SELECT locked_at IS NOT NULL AS locked, pdf_data = ? AS same_pdf, customer_name, total_amount FROM invoices WHERE invoice_number = 'RE-2026-12-200'"
  const lines = "SELECT position, description, total FROM invoice_items WHERE invoice_id = (SELECT id FROM invoices WHERE invoice_number = 'RE-2026-12-200') ORDER BY position"
  assert.deepEqual(await select(b, invoice, [pdf]), [{ locked: 1, same_pdf: 1, customer_name: 'Müller & Söhne 🏠', total_amount: 2500 }])
  assert.deepEqual(await select(b, lines), await select(a, lines))
  assert.equal((await select(b, lines)).length, 200)
})

test('a customer deleted on one device while the other invoiced it comes back with the invoice', async () => {
  const a = await device({ name: 'Anna' })
  const b = await device({ name: 'Ben' })
  await pairDevices(group.server, a, b)
  const customerId = await inPage(a, "return await d.createCustomer({ name: 'Jörg Ümit', city: 'Köln', created_by: args[0] })", a.userId)
  await syncUntilSettled([a, b])
  const onB = (await select(b, 'SELECT id FROM customers'))[0].id
  await inPage(a, 'await d.deleteCustomer(args[0])', customerId)
  await inPage(
    b,
    `await d.createInvoice({ invoice_number: 'RE-2026-12-11', user_id: args[1], customer_id: args[0], customer_name: 'Jörg Ümit',
       invoice_date: '2026-12-02', status: 'sent', total_amount: 5 }, [{ position: 1, description: 'Beratung', quantity: 1, unit_price: 5, total: 5 }])`,
    onB,
    b.userId,
  )
  const settled = await syncUntilSettled([a, b])
  assert.deepEqual(settled.map((r) => r.errors), [[], []])
  for (const d of [a, b]) {
    const users = await select(d, 'SELECT id FROM users')
    const names = []
    for (const u of users) names.push(...(await inPage(d, 'return (await d.listCustomers(args[0])).map((c) => c.name)', u.id)))
    assert.deepEqual(names, ['Jörg Ümit'])
    assert.deepEqual(
      await select(d, 'SELECT i.invoice_number, c.uuid IS NOT NULL AS attached, (SELECT COUNT(*) FROM invoice_items WHERE invoice_id = i.id) AS items FROM invoices i LEFT JOIN customers c ON c.id = i.customer_id'),
      [{ invoice_number: 'RE-2026-12-11', attached: 1, items: 1 }],
    )
    assert.deepEqual(await select(d, 'SELECT COUNT(*) AS n FROM sync_held_changes'), [{ n: 0 }])
  }
})

test('an invoice that billed an appointment, deleted on one device, stays deleted on both', async () => {
  const a = await device({ name: 'Anna' })
  const b = await device({ name: 'Ben' })
  await pairDevices(group.server, a, b)
  // Appointments have no screen: one arrives as a peer's sync brings it.
  const id = await inPage(
    a,
    `const [userId] = args
     const sql = (command, query, values) => ipc.invoke('plugin:sql|' + command, { db: 'sqlite:invoice.db', query, values })
     const customerId = await d.createCustomer({ name: 'Kundin', created_by: userId })
     await sql('execute', "INSERT INTO appointments (customer_id, user_id, title, start_time, end_time, uuid) VALUES (?, ?, 'Termin', '2026-12-01T09:00', '2026-12-01T10:00', 'appt-1')", [customerId, userId])
     const [{ id: appointment }] = await sql('select', "SELECT id FROM appointments WHERE uuid = 'appt-1'", [])
     await d.queueRow(new d.PendingSignals(), 'appointments', appointment)
     const id = await d.createInvoice({ invoice_number: 'RE-2026-12-21', user_id: userId, customer_id: customerId, customer_name: 'Kundin',
       invoice_date: '2026-12-01', status: 'sent', total_amount: 90 },
       [{ position: 1, description: 'Termin', quantity: 1, unit: 'piece', unit_price: 90, tax_rate: 19, total: 90, appointment_id: appointment }])
     // Paid: the appointment goes out again, now naming the invoice.
     await d.setInvoiceStatus(id, 'paid')
     return id`,
    a.userId,
  )
  await syncUntilSettled([a, b])
  assert.deepEqual(await select(b, 'SELECT i.invoice_number FROM appointments a JOIN invoices i ON i.id = a.invoice_id'), [
    { invoice_number: 'RE-2026-12-21' },
  ])
  await inPage(a, 'await d.deleteInvoice(args[0])', id)
  const settled = await syncUntilSettled([a, b])
  assert.deepEqual(settled.map((r) => r.errors), [[], []])
  for (const d of [a, b]) {
    assert.deepEqual(await select(d, 'SELECT invoice_number FROM invoices'), [])
    assert.deepEqual(await select(d, 'SELECT invoice_id, paid FROM appointments'), [{ invoice_id: null, paid: 1 }])
  }
})

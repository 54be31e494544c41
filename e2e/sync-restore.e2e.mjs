// A snapshot of one device restored on another device of its sync group:
// real program instances paired through a real `nats-server -js`, data
// written through the page's own services. The devices hold the same rows
// under ids of their own; the restore lands on the rows of the same uuids,
// keeps the restoring device's later rows attached, and sync goes on after it.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { call } from './lib/page.mjs'
import { inPage, pairDevices, referencesByUuid, select, syncGroup, syncUntilSettled } from './lib/syncDevices.mjs'

const group = syncGroup()
const device = (options) => group.device(options)

const item = (position, description, price, extra = {}) => ({
  position,
  description,
  quantity: 1,
  unit: 'piece',
  unit_price: price,
  tax_rate: 19,
  total: price,
  ...extra,
})

test("a snapshot of the other device restores onto this device's rows and keeps its later ones", async () => {
  const a = await device({ name: 'Anna' })
  const b = await device({ name: 'Ben' })
  // Each device has rows of its own first, so each holds the other's rows under other ids.
  await inPage(
    b,
    `const [userId] = args
     const customerId = await d.createCustomer({ name: 'Bens Kunde', city: 'Bonn', created_by: userId })
     await d.createProduct({ user_id: userId, name: 'Bens Stunde', unit_price: 70 })
     await d.createInvoice({ invoice_number: 'RE-B-1', user_id: userId, customer_id: customerId, customer_name: 'Bens Kunde',
       invoice_date: '2026-12-01', status: 'sent', total_amount: 70 }, [${JSON.stringify(item(1, 'Stunde', 70))}])`,
    b.userId,
  )
  // An appointment (as a peer's sync brings one) billed by A's invoice: the
  // snapshot lists it before the invoices.
  await inPage(
    a,
    `const [userId] = args
     const customerId = await d.createCustomer({ name: 'Annas Kundin', city: 'Köln', created_by: userId })
     await d.createProduct({ user_id: userId, name: 'Annas Beratung', unit_price: 90 })
     await d.saveCompanyInfo({ user_id: userId, company_name: 'Anna AG' })
     await window.__pembrix.ipc.invoke('plugin:sql|execute', { db: 'sqlite:invoice.db', values: [customerId, userId],
       query: "INSERT INTO appointments (customer_id, user_id, title, start_time, end_time, uuid) VALUES (?, ?, 'Termin', '2026-12-01T09:00', '2026-12-01T10:00', 'appt-a')" })
     const [{ id: appointment }] = await window.__pembrix.ipc.invoke('plugin:sql|select', { db: 'sqlite:invoice.db', values: [],
       query: "SELECT id FROM appointments WHERE uuid = 'appt-a'" })
     await d.queueRow(new d.PendingSignals(), 'appointments', appointment)
     await d.createInvoice({ invoice_number: 'RE-A-1', user_id: userId, customer_id: customerId, customer_name: 'Annas Kundin',
       invoice_date: '2026-12-01', status: 'sent', total_amount: 90 },
       [{ position: 1, description: 'Termin', quantity: 1, unit: 'piece', unit_price: 90, tax_rate: 19, total: 90, appointment_id: appointment }])`,
    a.userId,
  )
  await pairDevices(group.server, a, b)
  const settled = await syncUntilSettled([a, b])
  assert.deepEqual(settled.map((r) => r.errors), [[], []])

  // A's backup, then a customer B makes after it.
  const snapshot = await call(a, 'sync_export_snapshot')
  const later = await inPage(b, "return await d.createCustomer({ name: 'Bens Neukunde', created_by: args[0] })", b.userId)
  const before = await referencesByUuid(b)

  const counts = await b.invoke('sync_import_snapshot', { snapshot })
  assert.equal(counts.ok, true, JSON.stringify(counts.value))
  assert.equal(counts.value.users, 2)

  // Two users still, each with its own id; every row names what it names on A.
  assert.deepEqual(await select(b, 'SELECT id, name FROM users ORDER BY id'), [
    { id: b.userId, name: 'Ben' },
    { id: (await select(b, "SELECT id FROM users WHERE name = 'Anna'"))[0].id, name: 'Anna' },
  ])
  const onA = await referencesByUuid(a)
  const onB = await referencesByUuid(b)
  for (const [what, target] of Object.entries(onA)) assert.equal(onB[what], target, what)
  for (const [what, target] of Object.entries(before)) assert.equal(onB[what], target, what)
  assert.ok(Object.keys(onA).some((k) => k.startsWith('appointments.invoice_id')))
  // B's later customer is still B's, and both customer lists read.
  assert.deepEqual((await inPage(b, 'return (await d.listCustomers(args[0])).map((c) => c.name)', b.userId)).sort(), [
    'Bens Kunde',
    'Bens Neukunde',
  ])
  const anna = (await select(b, "SELECT id FROM users WHERE name = 'Anna'"))[0].id
  assert.deepEqual(await inPage(b, 'return (await d.listCustomers(args[0])).map((c) => c.name)', anna), ['Annas Kundin'])
  assert.equal((await inPage(b, 'return await d.getCustomer(args[0])', later)).name, 'Bens Neukunde')

  // Sync goes on: B's later customer reaches A, attached to Ben.
  const again = await syncUntilSettled([a, b])
  assert.deepEqual(again.map((r) => r.errors), [[], []])
  const ben = (await select(a, "SELECT id FROM users WHERE name = 'Ben'"))[0].id
  assert.deepEqual((await inPage(a, 'return (await d.listCustomers(args[0])).map((c) => c.name)', ben)).sort(), [
    'Bens Kunde',
    'Bens Neukunde',
  ])
})

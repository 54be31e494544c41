import { describe, expect, it } from 'vitest'
import { createCustomer } from './records'
import { createInvoice, deleteInvoice, getInvoice, getInvoicePdf, getInvoiceWithItems, listInvoices, lockInvoice, setInvoiceStatus, updateInvoice } from './invoices'
import type { FakeHost } from '../test/databaseHost'
import { invoiceInput, lineItem, seedUser, useFakeHost } from '../test/fixtures'

const ctx = useFakeHost()

function seedAppointment(host: FakeHost, userId: number, customerId: number, uuid: string | null = null): number {
  const info = host.db
    .prepare(
      "INSERT INTO appointments (uuid, customer_id, user_id, title, start_time, end_time) VALUES (?, ?, ?, 'Visit', '2026-03-01T09:00', '2026-03-01T10:00')",
    )
    .run(uuid, customerId, userId)
  return Number(info.lastInsertRowid)
}

async function withCustomer(): Promise<{ userId: number; customerId: number }> {
  const userId = seedUser(ctx.host)
  const customerId = await createCustomer({ name: 'Acme', created_by: userId })
  return { userId, customerId }
}

describe('creating and reading invoices', () => {
  it('stores the invoice with defaults and its items in position order', async () => {
    const userId = seedUser(ctx.host)
    const id = await createInvoice(invoiceInput(userId, { due_date: '', notes: '' }), [
      lineItem(2, { description: 'Second', unit: undefined, tax_rate: undefined, discount: undefined }),
      lineItem(1, { description: 'First', quantity: 1.5, notes: '' }),
    ])
    const invoice = await getInvoiceWithItems(id)
    expect(invoice).toMatchObject({
      invoice_number: 'INV-2026-03-1',
      customer_id: null,
      due_date: null,
      notes: null,
      currency: 'EUR',
      status: 'draft',
      locked_at: null,
      created_at: new Date(2026, 2, 15, 10).toISOString(),
    })
    expect(invoice!.created_at).toBe(invoice!.updated_at)
    expect(invoice!.items!.map((i) => [i.position, i.description, i.quantity, i.unit, i.tax_rate, i.notes])).toEqual([
      [1, 'First', 1.5, 'piece', 19, null],
      [2, 'Second', 1, 'piece', 0, null],
    ])
    expect(await getInvoiceWithItems(99)).toBeNull()
  })

  it('links the appointments its items bill', async () => {
    const { userId, customerId } = await withCustomer()
    const appointment = seedAppointment(ctx.host, userId, customerId)
    const id = await createInvoice(invoiceInput(userId), [lineItem(1, { appointment_id: appointment })])
    expect(ctx.host.row('SELECT invoice_id FROM appointments WHERE id = ?', appointment)).toEqual({ invoice_id: id })
    expect(ctx.host.outboxOps()).not.toContain('appointments upsert')
  })

  it('lists the user’s invoices newest date first', async () => {
    const userId = seedUser(ctx.host)
    await createInvoice(invoiceInput(userId, { invoice_number: 'A', invoice_date: '2026-01-05' }), [])
    await createInvoice(invoiceInput(userId, { invoice_number: 'B', invoice_date: '2026-02-05' }), [])
    expect((await listInvoices(userId)).map((i) => i.invoice_number)).toEqual(['B', 'A'])
  })

  it.each([
    {
      name: 'a duplicate number',
      input: (u: number) => invoiceInput(u, { invoice_number: 'INV-2026-03-1' }),
      error: 'UNIQUE constraint failed: invoices.invoice_number',
    },
    {
      name: 'a missing customer name',
      input: (u: number) => invoiceInput(u, { invoice_number: 'X', customer_name: undefined as unknown as string }),
      error: 'NOT NULL constraint failed: invoices.customer_name',
    },
  ])('rejects $name with the database text and keeps nothing of it', async ({ input, error }) => {
    const userId = seedUser(ctx.host)
    await createInvoice(invoiceInput(userId), [])
    ctx.host.db.exec('DELETE FROM sync_outbox')
    const before = ctx.events()
    await expect(createInvoice(input(userId), [lineItem(1)])).rejects.toBe(error)
    expect(ctx.host.rows('SELECT id FROM invoices')).toHaveLength(1)
    expect(ctx.host.rows('SELECT id FROM invoice_items')).toHaveLength(0)
    expect(ctx.host.outbox()).toEqual([])
    expect(ctx.events()).toBe(before)
  })
})

describe('updating invoices', () => {
  it('merges the given fields and replaces the items with new ids and uuids', async () => {
    const userId = seedUser(ctx.host)
    const id = await createInvoice(invoiceInput(userId, { notes: 'keep' }), [lineItem(1), lineItem(2)])
    const oldItems = ctx.host.rows<{ id: number; uuid: string }>('SELECT id, uuid FROM invoice_items')
    await updateInvoice({
      id,
      customer_name: 'Beta AG',
      notes: null,
      items: [lineItem(1), lineItem(2), lineItem(3)],
    })
    const invoice = await getInvoiceWithItems(id)
    expect(invoice).toMatchObject({ customer_name: 'Beta AG', notes: 'keep', invoice_number: 'INV-2026-03-1' })
    expect(invoice!.items).toHaveLength(3)
    for (const item of invoice!.items!) {
      expect(oldItems.map((o) => o.id)).not.toContain(item.id)
      expect(oldItems.map((o) => o.uuid)).not.toContain(item.uuid)
    }
  })

  it('removes every item for an empty list and keeps them when items are left out', async () => {
    const userId = seedUser(ctx.host)
    const id = await createInvoice(invoiceInput(userId), [lineItem(1), lineItem(2)])
    await updateInvoice({ id, notes: 'x' })
    expect((await getInvoiceWithItems(id))!.items).toHaveLength(2)
    await updateInvoice({ id, items: [] })
    expect((await getInvoiceWithItems(id))!.items).toHaveLength(0)
  })

  it('changes nothing and queues nothing for an id that does not exist', async () => {
    await updateInvoice({ id: 77, notes: 'x' })
    expect(ctx.host.outbox()).toEqual([])
  })

  it('is atomic: new items that fail leave the old items and no outbox entries', async () => {
    const userId = seedUser(ctx.host)
    const id = await createInvoice(invoiceInput(userId, { notes: 'before' }), [lineItem(1), lineItem(2)])
    const before = ctx.host.rows('SELECT * FROM invoice_items ORDER BY id')
    ctx.host.db.exec('DELETE FROM sync_outbox')
    const events = ctx.events()
    await expect(
      updateInvoice({
        id,
        notes: 'after',
        items: [lineItem(1), lineItem(2, { description: undefined as unknown as string })],
      }),
    ).rejects.toBe('NOT NULL constraint failed: invoice_items.description')
    expect(ctx.host.rows('SELECT * FROM invoice_items ORDER BY id')).toEqual(before)
    expect((await getInvoice(id))!.notes).toBe('before')
    expect(ctx.host.outbox()).toEqual([])
    expect(ctx.events()).toBe(events)
    // The connection is left outside any transaction: the next write commits.
    await updateInvoice({ id, notes: 'later' })
    expect(ctx.host.db.inTransaction).toBe(false)
    expect((await getInvoice(id))!.notes).toBe('later')
  })

  it('rejects items for an invoice id that does not exist', async () => {
    await expect(updateInvoice({ id: 55, items: [lineItem(1)] })).rejects.toBe('FOREIGN KEY constraint failed')
  })
})

describe('locked invoices', () => {
  async function lockedInvoice(): Promise<number> {
    const userId = seedUser(ctx.host)
    const id = await createInvoice(invoiceInput(userId, { status: 'sent' }), [lineItem(1)])
    await lockInvoice(id, 'FIRST-PDF')
    ctx.host.db.exec('DELETE FROM sync_outbox')
    return id
  }

  it.each([
    { name: 'updateInvoice', act: (id: number) => updateInvoice({ id, notes: 'x' }), error: 'Cannot update a locked invoice' },
    {
      name: 'updateInvoice with items',
      act: (id: number) => updateInvoice({ id, items: [] }),
      error: 'Cannot update a locked invoice',
    },
    { name: 'deleteInvoice', act: (id: number) => deleteInvoice(id), error: 'Cannot delete a locked invoice' },
  ])('$name refuses with "$error" and changes nothing', async ({ act, error }) => {
    const id = await lockedInvoice()
    const before = ctx.host.rows('SELECT * FROM invoices')
    const items = ctx.host.rows('SELECT * FROM invoice_items')
    const rejection = await act(id).catch((e: unknown) => e)
    expect(rejection).toBeInstanceOf(Error)
    expect((rejection as Error).message).toBe(error)
    expect(ctx.host.rows('SELECT * FROM invoices')).toEqual(before)
    expect(ctx.host.rows('SELECT * FROM invoice_items')).toEqual(items)
    expect(ctx.host.outbox()).toEqual([])
  })

  it('keeps the first lock and its PDF when locked again', async () => {
    const id = await lockedInvoice()
    const first = await getInvoice(id)
    await lockInvoice(id, 'SECOND-PDF')
    expect(await getInvoicePdf(id)).toBe('FIRST-PDF')
    expect((await getInvoice(id))!.locked_at).toBe(first!.locked_at)
    expect(ctx.host.outbox()).toEqual([])
  })

  it('still takes a status and a payment date', async () => {
    const id = await lockedInvoice()
    await setInvoiceStatus(id, 'paid', '2026-03-20')
    expect(await getInvoice(id)).toMatchObject({ status: 'paid', paid_at: '2026-03-20', pdf_data: 'FIRST-PDF' })
  })

  it('lists a locked invoice without moving its stored PDF, which is read by id', async () => {
    const id = await lockedInvoice()
    const userId = (await getInvoice(id))!.user_id
    await createInvoice(invoiceInput(userId, { invoice_number: 'LATER', invoice_date: '2026-04-01' }), [])
    const rows = await listInvoices(userId)
    expect(rows.map((r) => r.invoice_number)).toEqual(['LATER', 'INV-2026-03-1'])
    expect(rows[1]).toMatchObject({ id, status: 'sent', total_amount: 119, currency: 'EUR' })
    expect(rows[1].locked_at).toEqual(expect.any(String))
    expect(JSON.stringify(rows)).not.toContain('FIRST-PDF')
    expect(await getInvoicePdf(id)).toBe('FIRST-PDF')
  })

  it('answers null as the PDF of an unlocked invoice', async () => {
    const userId = seedUser(ctx.host)
    const id = await createInvoice(invoiceInput(userId), [])
    expect(await getInvoicePdf(id)).toBeNull()
  })
})

describe('deleting invoices', () => {
  it('clears the appointment links, removes items and invoice, queues item deletes first', async () => {
    const { userId, customerId } = await withCustomer()
    const a1 = seedAppointment(ctx.host, userId, customerId, 'ap-1')
    const a2 = seedAppointment(ctx.host, userId, customerId, 'ap-2')
    const id = await createInvoice(invoiceInput(userId, { customer_id: customerId }), [
      lineItem(1, { appointment_id: a1 }),
      lineItem(2, { appointment_id: a2 }),
    ])
    const itemUuids = ctx.host.rows<{ uuid: string }>('SELECT uuid FROM invoice_items ORDER BY id').map((r) => r.uuid)
    const invoiceUuid = (await getInvoice(id))!.uuid
    ctx.host.db.exec('DELETE FROM sync_outbox')
    await deleteInvoice(id)
    expect(ctx.host.rows('SELECT invoice_id FROM appointments')).toEqual([{ invoice_id: null }, { invoice_id: null }])
    expect(ctx.host.rows('SELECT id FROM invoice_items')).toEqual([])
    expect(await getInvoice(id)).toBeNull()
    expect(ctx.host.outbox().map((e) => [e.entity_type, e.operation, e.entity_uuid])).toEqual([
      ['invoice_items', 'delete', itemUuids[0]],
      ['invoice_items', 'delete', itemUuids[1]],
      ['invoices', 'delete', invoiceUuid],
    ])
  })

  it('resolves for an id that does not exist', async () => {
    await expect(deleteInvoice(31)).resolves.toBeUndefined()
    expect(ctx.host.outbox()).toEqual([])
  })
})

describe('invoice status', () => {
  it('marks the billed appointments paid and queues them before the invoice', async () => {
    const { userId, customerId } = await withCustomer()
    const billed = seedAppointment(ctx.host, userId, customerId, 'ap-1')
    const other = seedAppointment(ctx.host, userId, customerId, 'ap-2')
    const id = await createInvoice(invoiceInput(userId), [lineItem(1, { appointment_id: billed }), lineItem(2)])
    ctx.host.db.exec('DELETE FROM sync_outbox')
    await setInvoiceStatus(id, 'paid', '2026-03-18')
    expect(ctx.host.rows('SELECT id, paid FROM appointments ORDER BY id')).toEqual([
      { id: billed, paid: 1 },
      { id: other, paid: 0 },
    ])
    expect(ctx.host.outboxOps()).toEqual(['appointments upsert', 'invoices upsert'])
    expect(ctx.events()).toBeGreaterThanOrEqual(2)
  })

  it('sets a status without a payment date and pays nothing for another status', async () => {
    const { userId, customerId } = await withCustomer()
    const billed = seedAppointment(ctx.host, userId, customerId, 'ap-1')
    const id = await createInvoice(invoiceInput(userId), [lineItem(1, { appointment_id: billed })])
    await setInvoiceStatus(id, 'sent')
    expect(await getInvoice(id)).toMatchObject({ status: 'sent', paid_at: null })
    expect(ctx.host.row('SELECT paid FROM appointments')).toEqual({ paid: 0 })
  })
})

describe('write serialisation', () => {
  it('runs writes started together one after another, each in its own transaction', async () => {
    const userId = seedUser(ctx.host)
    const id = await createInvoice(invoiceInput(userId), [lineItem(1)])
    ctx.host.statements.length = 0
    await Promise.all([
      updateInvoice({ id, notes: 'a', items: [lineItem(1), lineItem(2)] }),
      updateInvoice({ id, notes: 'b', items: [lineItem(1, { description: undefined as unknown as string })] }).catch(
        (e: unknown) => e,
      ),
      createInvoice(invoiceInput(userId, { invoice_number: 'INV-2026-03-2' }), [lineItem(1)]),
    ])
    const control = ctx.host.statements.filter((q) => /^(BEGIN|COMMIT|ROLLBACK)/.test(q))
    expect(control).toEqual(['BEGIN IMMEDIATE', 'COMMIT', 'BEGIN IMMEDIATE', 'ROLLBACK', 'BEGIN IMMEDIATE', 'COMMIT'])
    expect((await getInvoiceWithItems(id))!.items).toHaveLength(2)
    expect((await getInvoice(id))!.notes).toBe('a')
    expect(ctx.host.rows('SELECT id FROM invoices')).toHaveLength(2)
  })
})

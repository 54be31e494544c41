import { describe, expect, it } from 'vitest'
import { convertQuoteToInvoice, createInvoiceFromTemplate } from './conversions'
import { createCustomer, getCustomer } from './records'
import { createQuote, deleteQuote, getQuote, getQuoteWithItems, listQuotes, setQuoteStatus, updateQuote } from './quotes'
import { createTemplate, deleteTemplate, getTemplate, getTemplateWithItems, listTemplates, updateTemplate } from './templates'
import { getInvoiceWithItems } from './invoices'
import { setClock } from '../utils/clock'
import { quoteInput, quoteItem, seedUser, useFakeHost } from '../test/fixtures'

const ctx = useFakeHost()

async function userAndCustomer(): Promise<{ userId: number; customerId: number }> {
  const userId = seedUser(ctx.host)
  const customerId = await createCustomer({
    name: 'Acme',
    company_name: 'Acme GmbH',
    email: 'acme@example.com',
    phone: '0301',
    address: 'Ring 1',
    postal_code: '10115',
    city: 'Berlin',
    country: 'DE',
    created_by: userId,
  })
  return { userId, customerId }
}

describe('quotes', () => {
  it('creates with defaults, reads with items, merges updates and lists newest first', async () => {
    const { userId, customerId } = await userAndCustomer()
    const first = await createQuote(quoteInput(userId, customerId, { quote_date: '2026-01-10', valid_until: '' }), [
      quoteItem(2, { description: 'B' }),
      quoteItem(1, { description: 'A', unit: null, notes: 'n' }),
    ])
    await createQuote(quoteInput(userId, customerId, { quote_number: 'A-2026-0002', quote_date: '2026-02-10' }), [])
    const quote = await getQuoteWithItems(first)
    expect(quote).toMatchObject({ valid_until: null, currency: 'EUR', status: 'draft' })
    expect(quote!.items!.map((i) => [i.position, i.description, i.unit, i.notes])).toEqual([
      [1, 'A', 'piece', 'n'],
      [2, 'B', 'piece', null],
    ])
    await updateQuote({ id: first, notes: 'changed', status: null })
    expect(await getQuote(first)).toMatchObject({ notes: 'changed', status: 'draft' })
    await setQuoteStatus(first, 'sent')
    expect((await getQuote(first))!.status).toBe('sent')
    expect((await listQuotes(userId)).map((q) => q.quote_number)).toEqual(['A-2026-0002', 'A-2026-0001'])
  })

  it('deletes the quote with its items', async () => {
    const { userId, customerId } = await userAndCustomer()
    const id = await createQuote(quoteInput(userId, customerId), [quoteItem(1), quoteItem(2)])
    await deleteQuote(id)
    expect(await getQuote(id)).toBeNull()
    expect(ctx.host.rows('SELECT id FROM quote_items')).toEqual([])
  })

  it('refuses a quote number already in use', async () => {
    const { userId, customerId } = await userAndCustomer()
    await createQuote(quoteInput(userId, customerId), [])
    await expect(createQuote(quoteInput(userId, customerId), [])).rejects.toBe(
      'UNIQUE constraint failed: quotes.quote_number',
    )
  })
})

describe('converting a quote', () => {
  it.each([
    { name: 'a missing quote', status: null, error: 'Quote not found' },
    { name: 'a sent quote', status: 'sent', error: 'Only accepted quotes can be converted to invoices' },
    { name: 'a draft quote', status: 'draft', error: 'Only accepted quotes can be converted to invoices' },
    { name: 'a rejected quote', status: 'rejected', error: 'Only accepted quotes can be converted to invoices' },
  ])('refuses $name', async ({ status, error }) => {
    const { userId, customerId } = await userAndCustomer()
    const id = status ? await createQuote(quoteInput(userId, customerId, { status }), [quoteItem(1)]) : 404
    ctx.host.db.exec('DELETE FROM sync_outbox')
    const rejection = await convertQuoteToInvoice(id).catch((e: unknown) => e)
    expect(rejection).toBeInstanceOf(Error)
    expect((rejection as Error).message).toBe(error)
    expect(ctx.host.rows('SELECT id FROM invoices')).toEqual([])
    expect(ctx.host.outbox()).toEqual([])
  })

  it('creates a draft invoice dated today with the quote’s items, texts and total', async () => {
    const { userId, customerId } = await userAndCustomer()
    const quoteId = await createQuote(
      quoteInput(userId, customerId, {
        status: 'accepted',
        customer_company: 'Acme GmbH',
        customer_city: 'Berlin',
        header_text: 'Dear {customer_name}',
        footer_text: 'Bye',
        notes: 'note',
        currency: 'CHF',
        total_amount: 242.5,
        valid_until: '2026-04-01',
      }),
      [
        quoteItem(2, { description: 'Two', quantity: 0.5, unit: 'hour', unit_price: 50, discount: 10, total: 22.5 }),
        quoteItem(1, { description: 'One', notes: 'first', total: 100 }),
      ],
    )
    const invoiceId = await convertQuoteToInvoice(quoteId)
    const invoice = await getInvoiceWithItems(invoiceId)
    expect(invoice).toMatchObject({
      invoice_number: 'INV-2026-03-1',
      user_id: userId,
      customer_id: customerId,
      customer_name: 'Acme Ltd',
      customer_company: 'Acme GmbH',
      customer_city: 'Berlin',
      invoice_date: '2026-03-15',
      due_date: null,
      delivery_date: null,
      reference_number: null,
      header_text: 'Dear {customer_name}',
      footer_text: 'Bye',
      notes: 'note',
      currency: 'CHF',
      total_amount: 242.5,
      status: 'draft',
    })
    expect(invoice!.items!.map((i) => [i.position, i.description, i.notes, i.quantity, i.unit, i.discount, i.total])).toEqual([
      [1, 'One', 'first', 1, 'piece', 0, 100],
      [2, 'Two', null, 0.5, 'hour', 10, 22.5],
    ])
    expect((await getQuote(quoteId))!.status).toBe('accepted')
  })
})

describe('templates', () => {
  const items = [
    { position: 1, description: 'Service', quantity: 2, unit_price: 100, tax_rate: 19 },
    { position: 2, description: 'Parts', quantity: 1, unit_price: 50, tax_rate: 7, discount: 10, notes: 'n' },
  ]

  it('lists the user’s live templates by name with item count and net total', async () => {
    const userId = seedUser(ctx.host)
    const b = await createTemplate({ user_id: userId, name: 'B' }, items)
    await createTemplate({ user_id: userId, name: 'A' }, [])
    const gone = await createTemplate({ user_id: userId, name: 'C' }, items)
    await deleteTemplate(gone)
    const list = await listTemplates(userId)
    expect(list.map((t) => [t.name, t.item_count, t.total_amount])).toEqual([
      ['A', 0, 0],
      ['B', 2, 245],
    ])
    expect(list[1]).toMatchObject({ id: b, currency: 'EUR', header_text: null })
  })

  it('marks a deleted template but keeps its row, items and updated_at', async () => {
    const userId = seedUser(ctx.host)
    const id = await createTemplate({ user_id: userId, name: 'T' }, items)
    const before = await getTemplate(id)
    await deleteTemplate(id)
    const after = await getTemplateWithItems(id)
    expect(after).toMatchObject({ is_deleted: 1, updated_at: before!.updated_at })
    expect(after!.items).toHaveLength(2)
    expect(ctx.host.outbox()).toEqual([])
    expect(ctx.events()).toBe(0)
  })

  it('merges fields and replaces the items when given', async () => {
    const userId = seedUser(ctx.host)
    const id = await createTemplate({ user_id: userId, name: 'T', notes: 'keep' }, items)
    await updateTemplate({ id, name: 'U' })
    expect((await getTemplateWithItems(id))!.items).toHaveLength(2)
    await updateTemplate({ id, items: [{ position: 1, description: 'Only', quantity: 3, unit_price: 1 }] })
    const template = await getTemplateWithItems(id)
    expect(template).toMatchObject({ name: 'U', notes: 'keep' })
    expect(template!.items!.map((i) => [i.description, i.unit, i.tax_rate, i.discount])).toEqual([['Only', 'piece', 0, 0]])
  })

  it('refuses an invoice from a missing template', async () => {
    const { userId, customerId } = await userAndCustomer()
    const customer = (await getCustomer(customerId))!
    const rejection = await createInvoiceFromTemplate(9, customer, userId).catch((e: unknown) => e)
    expect((rejection as Error).message).toBe('Template not found')
  })

  it('creates an invoice with renumbered items, the gross total and a due date 14 days on', async () => {
    const { userId, customerId } = await userAndCustomer()
    const templateId = await createTemplate(
      { user_id: userId, name: 'T', header_text: 'H', footer_text: 'F', notes: 'N' },
      [
        { ...items[1], position: 7 },
        { ...items[0], position: 3 },
      ],
    )
    await deleteTemplate(templateId)
    const customer = (await getCustomer(customerId))!
    const invoiceId = await createInvoiceFromTemplate(templateId, customer, userId)
    const invoice = await getInvoiceWithItems(invoiceId)
    expect(invoice).toMatchObject({
      invoice_number: 'INV-2026-03-1',
      invoice_date: '2026-03-15',
      due_date: '2026-03-29',
      total_amount: 286.15,
      customer_id: customerId,
      customer_name: 'Acme',
      customer_company: 'Acme GmbH',
      customer_email: 'acme@example.com',
      customer_phone: '0301',
      customer_address: 'Ring 1',
      customer_postal_code: '10115',
      customer_city: 'Berlin',
      customer_country: 'DE',
      header_text: 'H',
      footer_text: 'F',
      notes: 'N',
      currency: 'EUR',
      status: 'draft',
      delivery_date: null,
    })
    expect(invoice!.items!.map((i) => [i.position, i.description, i.total, i.tax_rate])).toEqual([
      [1, 'Service', 200, 19],
      [2, 'Parts', 45, 7],
    ])
  })

  it('counts the due date in local calendar days across a month end', async () => {
    const { userId, customerId } = await userAndCustomer()
    const restore = setClock(() => new Date(2026, 11, 25, 23, 30))
    const templateId = await createTemplate({ user_id: userId, name: 'T', currency: 'USD' }, [])
    const invoiceId = await createInvoiceFromTemplate(templateId, (await getCustomer(customerId))!, userId)
    restore()
    expect(await getInvoiceWithItems(invoiceId)).toMatchObject({
      invoice_date: '2026-12-25',
      due_date: '2027-01-08',
      total_amount: 0,
      currency: 'USD',
      invoice_number: 'INV-2026-12-1',
    })
  })
})

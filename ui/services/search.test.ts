import { describe, expect, it } from 'vitest'
import { createCustomer, createProduct } from './records'
import { createInvoice } from './invoices'
import { createQuote } from './quotes'
import { globalSearch, searchCustomers, searchProducts } from './search'
import { invoiceInput, quoteInput, seedUser, useFakeHost } from '../test/fixtures'

const ctx = useFakeHost()

async function fixture(): Promise<number> {
  const userId = seedUser(ctx.host)
  const other = seedUser(ctx.host, 'Other')
  const acme = await createCustomer({
    name: 'Acme',
    company_name: 'Acme GmbH',
    email: 'info@acme.example',
    city: 'Berlin',
    created_by: userId,
  })
  await createCustomer({ name: 'Bert', email: 'bert@example.com', city: 'Berlin', phone: '+49 30 1234', created_by: userId })
  await createCustomer({ name: 'Berlin Foreign', created_by: other })
  await createInvoice(invoiceInput(userId, { invoice_number: 'INV-2026-03-1', customer_name: 'Acme', status: 'sent' }), [])
  await createInvoice(
    invoiceInput(userId, { invoice_number: 'INV-2026-03-2', customer_name: 'Other Co', notes: 'ship to berlin' }),
    [],
  )
  await createQuote(quoteInput(userId, acme, { quote_number: 'A-2026-0001', customer_name: 'Acme' }), [])
  return userId
}

describe('globalSearch', () => {
  it.each([
    { name: 'one character', query: 'a' },
    { name: 'blanks only', query: '   ' },
    { name: 'empty', query: '' },
  ])('answers nothing for $name without asking the host', async ({ query }) => {
    const userId = await fixture()
    const before = ctx.host.commands.length
    expect(await globalSearch(query, userId)).toEqual([])
    expect(ctx.host.commands.length).toBe(before)
  })

  it('finds customers first, then invoices, then quotes, case-insensitively', async () => {
    const userId = await fixture()
    expect(await globalSearch('ACME', userId)).toEqual([
      { id: 1, type: 'customer', title: 'Acme', subtitle: 'Acme GmbH' },
      { id: 1, type: 'invoice', title: 'INV-2026-03-1', subtitle: 'Acme - sent' },
      { id: 1, type: 'quote', title: 'A-2026-0001', subtitle: 'Acme - draft' },
    ])
  })

  it('finds customers by city with the company name, or the e-mail, as subtitle', async () => {
    const userId = await fixture()
    const results = await globalSearch('berlin', userId)
    expect(results).toEqual([
      { id: 1, type: 'customer', title: 'Acme', subtitle: 'Acme GmbH' },
      { id: 2, type: 'customer', title: 'Bert', subtitle: 'bert@example.com' },
      { id: 2, type: 'invoice', title: 'INV-2026-03-2', subtitle: 'Other Co - draft' },
    ])
  })

  it('searches a blank followed by a letter as those two characters', async () => {
    const userId = await fixture()
    // " 3" is in Bert's phone number and nowhere else with its blank.
    expect((await globalSearch(' 3', userId)).map((r) => r.title)).toEqual(['Bert'])
  })

  it('answers at most 15 results, customers first', async () => {
    const userId = seedUser(ctx.host)
    for (let i = 0; i < 12; i += 1) await createCustomer({ name: `Match ${i}`, created_by: userId })
    for (let i = 0; i < 8; i += 1) {
      await createInvoice(invoiceInput(userId, { invoice_number: `N-${i}`, customer_name: 'Match Inc' }), [])
    }
    const results = await globalSearch('match', userId)
    expect(results).toHaveLength(15)
    expect(results.slice(0, 12).every((r) => r.type === 'customer')).toBe(true)
    expect(results.slice(12).every((r) => r.type === 'invoice')).toBe(true)
  })

  it('rejects with "Vault is locked" while the vault is locked', async () => {
    const userId = await fixture()
    ctx.host.locked = true
    await expect(globalSearch('acme', userId)).rejects.toBe('Vault is locked')
  })
})

describe('searchCustomers', () => {
  it('matches name, e-mail or company of the user’s customers, in name order', async () => {
    const userId = await fixture()
    expect((await searchCustomers('EXAMPLE', userId)).map((c) => c.name)).toEqual(['Acme', 'Bert'])
    expect((await searchCustomers('gmbh', userId)).map((c) => c.name)).toEqual(['Acme'])
    // City is not one of the picker's fields.
    expect(await searchCustomers('berlin', userId)).toEqual([])
  })

  it('has no minimum length', async () => {
    const userId = await fixture()
    expect((await searchCustomers('r', userId)).map((c) => c.name)).toEqual(['Bert'])
  })
})

describe('searchProducts', () => {
  it.each([
    { query: 'b', expected: [] },
    { query: '  ', expected: [] },
    { query: 'BO', expected: ['Bolt', 'Nut'] },
    { query: 'steel', expected: ['Bolt'] },
  ])('"$query" → $expected', async ({ query, expected }) => {
    const userId = seedUser(ctx.host)
    await createProduct({ user_id: userId, name: 'Nut', description: 'fits a bolt', unit_price: 1 })
    await createProduct({ user_id: userId, name: 'Bolt', description: 'Steel', unit_price: 1 })
    await createProduct({ user_id: userId, name: 'Washer', unit_price: 1 })
    expect((await searchProducts(query, userId)).map((p) => p.name)).toEqual(expected)
  })
})

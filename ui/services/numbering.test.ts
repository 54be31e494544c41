import { describe, expect, it } from 'vitest'
import { createCustomer } from './records'
import { createQuote } from './quotes'
import { deleteInvoice } from './invoices'
import { nextInvoiceNumber, nextQuoteNumber } from './numbering'
import { setClock } from '../utils/clock'
import { seedUser, useFakeHost } from '../test/fixtures'

const ctx = useFakeHost(new Date(2026, 2, 15, 10))

function seedInvoices(userId: number, numbers: string[]): void {
  const insert = ctx.host.db.prepare(
    "INSERT INTO invoices (invoice_number, user_id, customer_name, invoice_date, total_amount) VALUES (?, ?, 'X', '2026-03-01', 1)",
  )
  for (const number of numbers) insert.run(number, userId)
}

function range(stem: string, from: number, to: number): string[] {
  return Array.from({ length: to - from + 1 }, (_, i) => `${stem}${from + i}`)
}

describe('nextInvoiceNumber', () => {
  it.each([
    { name: 'German, none numbered yet', locale: 'de', existing: [], expected: 'RE-2026-03-1' },
    { name: 'German, nine numbered', locale: 'de', existing: range('RE-2026-03-', 1, 9), expected: 'RE-2026-03-10' },
    { name: 'locale unset', locale: null, existing: [], expected: 'INV-2026-03-1' },
    { name: 'English', locale: 'en', existing: ['INV-2026-03-1'], expected: 'INV-2026-03-2' },
    {
      name: 'last month’s invoices do not count',
      locale: null,
      existing: range('INV-2026-02-', 1, 4),
      expected: 'INV-2026-03-1',
    },
    {
      name: 'a hand-typed number with the stem counts, in any letter case',
      locale: null,
      existing: ['inv-2026-03-special'],
      expected: 'INV-2026-03-2',
    },
  ])('$name → $expected', async ({ locale, existing, expected }) => {
    if (locale) localStorage.setItem('locale', locale)
    const userId = seedUser(ctx.host)
    seedInvoices(userId, existing)
    expect(await nextInvoiceNumber(userId)).toBe(expected)
  })

  it('starts again at 1 on the first day of a new month', async () => {
    const userId = seedUser(ctx.host)
    seedInvoices(userId, range('INV-2026-03-', 1, 3))
    const restore = setClock(() => new Date(2026, 3, 1, 0, 0, 1))
    expect(await nextInvoiceNumber(userId)).toBe('INV-2026-04-1')
    restore()
    expect(await nextInvoiceNumber(userId)).toBe('INV-2026-03-4')
  })

  it('steps past a number still in use after a deletion', async () => {
    const userId = seedUser(ctx.host)
    seedInvoices(userId, range('INV-2026-03-', 1, 3))
    await deleteInvoice(2)
    // Two remain, so the count proposes 3, which invoice 3 still carries.
    expect(await nextInvoiceNumber(userId)).toBe('INV-2026-03-4')
  })

  it('does not count another user’s invoices but steps past their numbers', async () => {
    const userId = seedUser(ctx.host)
    const other = seedUser(ctx.host, 'Other')
    seedInvoices(other, range('INV-2026-03-', 1, 2))
    seedInvoices(userId, ['INV-2026-03-5'])
    // Own count 1 proposes 2, taken by the other user; 3 is free.
    expect(await nextInvoiceNumber(userId)).toBe('INV-2026-03-3')
  })
})

describe('nextQuoteNumber', () => {
  async function seedQuotes(userId: number, numbers: string[]): Promise<void> {
    const customerId = await createCustomer({ name: 'C', created_by: userId })
    for (const quote_number of numbers) {
      await createQuote(
        { quote_number, user_id: userId, customer_id: customerId, customer_name: 'C', quote_date: '2026-01-01', total_amount: 0, status: 'draft' },
        [],
      )
    }
  }

  it.each([
    { name: 'the first quote of the year', existing: [], expected: 'A-2026-0001' },
    { name: 'after two', existing: ['A-2026-0001', 'A-2026-0002'], expected: 'A-2026-0003' },
    { name: 'last year’s do not count', existing: ['A-2025-0001'], expected: 'A-2026-0001' },
    { name: 'a gap left by a deletion is stepped over', existing: ['A-2026-0002'], expected: 'A-2026-0003' },
  ])('$name → $expected', async ({ existing, expected }) => {
    const userId = seedUser(ctx.host)
    await seedQuotes(userId, existing)
    expect(await nextQuoteNumber(userId)).toBe(expected)
  })

  it('keeps at least four digits and grows past them', async () => {
    const userId = seedUser(ctx.host)
    const customerId = await createCustomer({ name: 'C', created_by: userId })
    const insert = ctx.host.db.prepare(
      "INSERT INTO quotes (quote_number, user_id, customer_id, customer_name, quote_date, created_at, updated_at) VALUES (?, ?, ?, 'C', '2026-01-01', 'x', 'x')",
    )
    for (let n = 1; n <= 9999; n += 1) insert.run(`A-2026-${String(n).padStart(4, '0')}`, userId, customerId)
    expect(await nextQuoteNumber(userId)).toBe('A-2026-10000')
  })

  it('ignores the language', async () => {
    localStorage.setItem('locale', 'de')
    const userId = seedUser(ctx.host)
    expect(await nextQuoteNumber(userId)).toBe('A-2026-0001')
  })
})

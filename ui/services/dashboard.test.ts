import { describe, expect, it } from 'vitest'
import { getDashboardStats, getMonthlyRevenue } from './dashboard'
import { seedUser, useFakeHost } from '../test/fixtures'

const ctx = useFakeHost()

interface Fixture {
  userId: number
  otherUser: number
}

// Invoices of one user across three months, another user's invoice that must
// never count, three quotes of which one accepted, and two customers.
function fixture(): Fixture {
  const userId = seedUser(ctx.host)
  const otherUser = seedUser(ctx.host, 'Other')
  const db = ctx.host.db
  const customer = db.prepare("INSERT INTO customers (uuid, name, created_by) VALUES (?, 'enc', ?)")
  const c1 = Number(customer.run('c1', userId).lastInsertRowid)
  const c2 = Number(customer.run('c2', userId).lastInsertRowid)
  customer.run('c3', otherUser)
  const invoice = db.prepare(
    'INSERT INTO invoices (invoice_number, user_id, customer_id, customer_name, invoice_date, total_amount, status, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)',
  )
  invoice.run('I1', userId, c1, 'Acme', '2026-01-10', 100, 'paid', '2026-01-10T08:00:00.000Z')
  invoice.run('I2', userId, c1, 'Acme', '2026-02-03', 50, 'paid', '2026-02-03T08:00:00.000Z')
  invoice.run('I3', userId, c2, 'Bert', '2026-02-28', 70, 'sent', '2026-02-28T08:00:00.000Z')
  invoice.run('I4', userId, null, 'Walk-in', '2026-03-01', 30, 'paid', '2026-03-01T08:00:00.000Z')
  invoice.run('I5', userId, c2, 'Bert', '2026-03-02', 20, 'draft', '2026-03-02T08:00:00.000Z')
  invoice.run('I6', userId, c2, 'Bert', '2026-03-05', 5, 'cancelled', '2026-03-05T08:00:00.000Z')
  invoice.run('I7', userId, c2, 'Bert', '2026-03-06', 15, 'sent', '2026-03-06T08:00:00.000Z')
  invoice.run('X1', otherUser, null, 'Else', '2026-02-01', 999, 'paid', '2026-02-01T08:00:00.000Z')
  const quote = db.prepare(
    "INSERT INTO quotes (quote_number, user_id, customer_id, customer_name, quote_date, status, created_at, updated_at) VALUES (?, ?, ?, 'Acme', ?, ?, ?, 'x')",
  )
  quote.run('Q1', userId, c1, '2026-01-05', 'accepted', '2026-01-05T08:00:00.000Z')
  quote.run('Q2', userId, c1, '2026-02-05', 'sent', '2026-02-05T08:00:00.000Z')
  quote.run('Q3', userId, c2, '2026-03-05', 'rejected', '2026-03-05T08:00:00.000Z')
  return { userId, otherUser }
}

describe('getDashboardStats', () => {
  it('computes every figure over all time', async () => {
    const { userId } = fixture()
    const stats = await getDashboardStats(userId)
    expect(stats).toMatchObject({
      totalRevenue: 180,
      openInvoicesCount: 2,
      openInvoicesValue: 85,
      customerCount: 2,
      invoicesByStatus: { draft: 1, sent: 2, paid: 3, cancelled: 1 },
      topCustomers: [
        { name: 'Acme', revenue: 150 },
        { name: 'Walk-in', revenue: 30 },
      ],
    })
    expect(stats.quoteConversionRate).toBeCloseTo(100 / 3, 10)
    expect(stats.recentInvoices.map((i) => i.invoice_number)).toEqual(['I7', 'I6', 'I5', 'I4', 'I3'])
    expect(stats.recentQuotes.map((q) => q.quote_number)).toEqual(['Q3', 'Q2', 'Q1'])
  })

  it('applies a period to documents, both ends included, but not to the customer count', async () => {
    const { userId } = fixture()
    const stats = await getDashboardStats(userId, '2026-02-03', '2026-03-01')
    expect(stats).toMatchObject({
      totalRevenue: 80,
      openInvoicesCount: 1,
      openInvoicesValue: 70,
      customerCount: 2,
      quoteConversionRate: 0,
      invoicesByStatus: { draft: 0, sent: 1, paid: 2, cancelled: 0 },
    })
    expect(stats.recentQuotes.map((q) => q.quote_number)).toEqual(['Q2'])
  })

  it.each([
    { name: 'only from', from: '2026-03-01', to: undefined },
    { name: 'only to', from: undefined, to: '2026-01-31' },
  ])('applies no period with $name given', async ({ from, to }) => {
    const { userId } = fixture()
    expect((await getDashboardStats(userId, from, to)).totalRevenue).toBe(180)
  })

  it('reads every figure as 0 for a user without documents', async () => {
    const userId = seedUser(ctx.host)
    expect(await getDashboardStats(userId)).toEqual({
      totalRevenue: 0,
      openInvoicesCount: 0,
      openInvoicesValue: 0,
      customerCount: 0,
      quoteConversionRate: 0,
      invoicesByStatus: { draft: 0, sent: 0, paid: 0, cancelled: 0 },
      recentInvoices: [],
      recentQuotes: [],
      topCustomers: [],
    })
  })

  it('adds a key for a status outside the four', async () => {
    const userId = seedUser(ctx.host)
    ctx.host.db
      .prepare("INSERT INTO invoices (invoice_number, user_id, customer_name, invoice_date, total_amount, status) VALUES ('Z', ?, 'Z', '2026-01-01', 1, 'overdue')")
      .run(userId)
    expect((await getDashboardStats(userId)).invoicesByStatus).toEqual({ draft: 0, sent: 0, paid: 0, cancelled: 0, overdue: 1 })
  })
})

describe('getMonthlyRevenue', () => {
  it('gives each month with invoices, oldest first; sent invoices count but earn nothing', async () => {
    const { userId } = fixture()
    expect(await getMonthlyRevenue(userId)).toEqual([
      { month: '2026-01', revenue: 100, count: 1 },
      { month: '2026-02', revenue: 50, count: 2 },
      { month: '2026-03', revenue: 30, count: 4 },
    ])
  })

  it('keeps to the period', async () => {
    const { userId } = fixture()
    expect(await getMonthlyRevenue(userId, '2026-02-28', '2026-03-02')).toEqual([
      { month: '2026-02', revenue: 0, count: 1 },
      { month: '2026-03', revenue: 30, count: 2 },
    ])
  })
})

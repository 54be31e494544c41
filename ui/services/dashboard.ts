// The figures of the analysis dashboard. A period applies only when both ends
// are given and selects documents dated between them, both ends included.
// The queries only read, so they are sent together rather than one by one.
import { select } from './connection'
import { INVOICE_LIST_COLUMNS } from './invoices'
import type { DashboardStats, InvoiceListRow, MonthlyRevenue, Quote } from '../utils/records'

interface Period {
  invoices: string
  quotes: string
  values: string[]
}

function period(from?: string | null, to?: string | null): Period {
  if (from && to) {
    return {
      invoices: ' AND invoice_date >= ? AND invoice_date <= ?',
      quotes: ' AND quote_date >= ? AND quote_date <= ?',
      values: [from, to],
    }
  }
  return { invoices: '', quotes: '', values: [] }
}

function num(value: unknown): number {
  return typeof value === 'number' ? value : 0
}

export async function getDashboardStats(
  userId: number,
  from?: string | null,
  to?: string | null,
): Promise<DashboardStats> {
  const p = period(from, to)
  const params = [userId, ...p.values]
  const [revenue, open, customers, quotes, byStatus, recentInvoices, recentQuotes, top] = await Promise.all([
    select<{ total: number }>(
      `SELECT COALESCE(SUM(total_amount), 0) as total FROM invoices WHERE user_id = ? AND status = 'paid'${p.invoices}`,
      params,
    ),
    select<{ count: number; total: number }>(
      `SELECT COUNT(*) as count, COALESCE(SUM(total_amount), 0) as total FROM invoices WHERE user_id = ? AND status = 'sent'${p.invoices}`,
      params,
    ),
    select<{ count: number }>('SELECT COUNT(*) as count FROM customers WHERE created_by = ?', [userId]),
    select<{ total: number; accepted: number | null }>(
      `SELECT COUNT(*) as total, SUM(CASE WHEN status = 'accepted' THEN 1 ELSE 0 END) as accepted FROM quotes WHERE user_id = ?${p.quotes}`,
      params,
    ),
    select<{ status: string | null; count: number }>(
      `SELECT status, COUNT(*) as count FROM invoices WHERE user_id = ?${p.invoices} GROUP BY status`,
      params,
    ),
    select<InvoiceListRow>(
      `SELECT ${INVOICE_LIST_COLUMNS} FROM invoices WHERE user_id = ?${p.invoices} ORDER BY created_at DESC LIMIT 5`,
      params,
    ),
    select<Quote>(`SELECT * FROM quotes WHERE user_id = ?${p.quotes} ORDER BY created_at DESC LIMIT 5`, params),
    select<{ customer_name: string; revenue: number }>(
      `SELECT customer_name, SUM(total_amount) as revenue FROM invoices WHERE user_id = ? AND status = 'paid'${p.invoices} GROUP BY customer_id ORDER BY revenue DESC LIMIT 5`,
      params,
    ),
  ])

  const quoteTotal = num(quotes[0]?.total)
  const invoicesByStatus: DashboardStats['invoicesByStatus'] = { draft: 0, sent: 0, paid: 0, cancelled: 0 }
  for (const row of byStatus) invoicesByStatus[String(row.status)] = num(row.count)

  return {
    totalRevenue: num(revenue[0]?.total),
    openInvoicesCount: num(open[0]?.count),
    openInvoicesValue: num(open[0]?.total),
    customerCount: num(customers[0]?.count),
    quoteConversionRate: quoteTotal > 0 ? (num(quotes[0]?.accepted) / quoteTotal) * 100 : 0,
    invoicesByStatus,
    recentInvoices,
    recentQuotes,
    topCustomers: top.map((row) => ({ name: row.customer_name, revenue: num(row.revenue) })),
  }
}

/** One row per month with invoices of the user in the period, oldest month first. */
export async function getMonthlyRevenue(
  userId: number,
  from?: string | null,
  to?: string | null,
): Promise<MonthlyRevenue[]> {
  const p = period(from, to)
  const rows = await select<MonthlyRevenue>(
    `SELECT strftime('%Y-%m', invoice_date) as month, COALESCE(SUM(CASE WHEN status = 'paid' THEN total_amount ELSE 0 END), 0) as revenue, COUNT(*) as count FROM invoices WHERE user_id = ?${p.invoices} GROUP BY strftime('%Y-%m', invoice_date) ORDER BY month ASC`,
    [userId, ...p.values],
  )
  return rows.map((row) => ({ month: row.month, revenue: num(row.revenue), count: num(row.count) }))
}

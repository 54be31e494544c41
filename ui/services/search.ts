// The searches behind the global search box and the record pickers. Nothing is
// cached: each call reads the user's lists afresh (customers decrypted) and
// filters them in memory, case-insensitively.
import { select } from './connection'
import { decryptFields } from './fieldEncryption'
import { compareCodePoints, listCustomers, listProducts } from './records'
import type { Customer, Invoice, Product, Quote, SearchResult } from './types'

const MAX_RESULTS = 15

/** Whether a query is long enough to search for: two characters, not only blanks. */
function searchable(query: string): boolean {
  return query.trim() !== '' && query.length >= 2
}

function contains(field: unknown, needle: string): boolean {
  return typeof field === 'string' && field !== '' && field.toLowerCase().includes(needle)
}

// The search reads the same rows, in the same order, as listCustomers,
// listInvoices and listQuotes, but only the columns it matches and shows:
// a keystroke then moves a few hundred kilobytes instead of every stored PDF,
// and decrypts two fields per customer instead of five.
type SearchCustomer = Pick<Customer, 'id' | 'name' | 'email' | 'company_name' | 'phone' | 'city'>
type SearchDocument<T> = Pick<T, Extract<keyof T, 'id' | 'customer_name' | 'notes' | 'status'>>

async function searchableCustomers(userId: number): Promise<SearchCustomer[]> {
  const rows = await select<SearchCustomer>(
    'SELECT id, name, email, company_name, phone, city FROM customers WHERE created_by = ?',
    [userId],
  )
  const customers = await Promise.all(rows.map((row) => decryptFields(row, ['name', 'city'])))
  return customers.sort((a, b) => compareCodePoints(a.name ?? '', b.name ?? ''))
}

/**
 * Customers, then invoices, then quotes of the user whose fields contain the
 * query (blanks included, as typed), at most 15 in all.
 */
export async function globalSearch(query: string, userId: number): Promise<SearchResult[]> {
  if (!searchable(query)) return []
  const needle = query.toLowerCase()
  const [customers, invoices, quotes] = await Promise.all([
    searchableCustomers(userId),
    select<SearchDocument<Invoice> & { invoice_number: string }>(
      'SELECT id, invoice_number, customer_name, notes, status FROM invoices WHERE user_id = ? ORDER BY invoice_date DESC',
      [userId],
    ),
    select<SearchDocument<Quote> & { quote_number: string }>(
      'SELECT id, quote_number, customer_name, notes, status FROM quotes WHERE user_id = ? ORDER BY quote_date DESC',
      [userId],
    ),
  ])
  const results: SearchResult[] = []
  for (const c of customers) {
    if ([c.name, c.email, c.company_name, c.phone, c.city].some((f) => contains(f, needle))) {
      results.push({ id: c.id, type: 'customer', title: c.name, subtitle: c.company_name || c.email || '' })
    }
  }
  for (const inv of invoices) {
    if ([inv.invoice_number, inv.customer_name, inv.notes].some((f) => contains(f, needle))) {
      results.push({
        id: inv.id,
        type: 'invoice',
        title: inv.invoice_number,
        subtitle: `${inv.customer_name} - ${inv.status}`,
      })
    }
  }
  for (const q of quotes) {
    if ([q.quote_number, q.customer_name, q.notes].some((f) => contains(f, needle))) {
      results.push({ id: q.id, type: 'quote', title: q.quote_number, subtitle: `${q.customer_name} - ${q.status}` })
    }
  }
  return results.slice(0, MAX_RESULTS)
}

/** The user's customers (in name order) whose name, e-mail or company contains the query. */
export async function searchCustomers(query: string, userId: number): Promise<Customer[]> {
  const needle = query.toLowerCase()
  const customers = await listCustomers(userId)
  return customers.filter((c) =>
    [c.name, c.email, c.company_name].some((f) => typeof f === 'string' && f.toLowerCase().includes(needle)),
  )
}

/** The user's products (by name) whose name or description contains the query. */
export async function searchProducts(query: string, userId: number): Promise<Product[]> {
  if (!searchable(query)) return []
  const needle = query.toLowerCase()
  const products = await listProducts(userId)
  return products.filter((p) => contains(p.name, needle) || contains(p.description, needle))
}

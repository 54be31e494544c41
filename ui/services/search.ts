// The searches behind the global search box and the record pickers. Each
// filters, case-insensitively, the rows that listCustomers, listInvoices,
// listQuotes and listProducts would answer; those rows are read once and held
// between keystrokes (searchSets.ts says when they are read again).
import { select } from './connection'
import { heldCustomers, listProducts } from './records'
import { searchSet } from './searchSets'
import type { Customer, Invoice, Product, Quote, SearchResult } from '../utils/records'

const MAX_RESULTS = 15

/** Whether a query is long enough to search for: two characters, not only blanks. */
function searchable(query: string): boolean {
  return query.trim() !== '' && query.length >= 2
}

// A held row with the lower-cased texts it is matched by. A missing field is
// left out; so is an empty one, which never matches a query, except for the
// pickers, whose empty query matches every customer with any of its texts.
interface Searchable<T> {
  row: T
  texts: string[]
}

function entryOf<T>(row: T, fields: readonly unknown[], keepEmpty = false): Searchable<T> {
  const texts: string[] = []
  for (const field of fields) {
    if (typeof field === 'string' && (keepEmpty || field !== '')) texts.push(field.toLowerCase())
  }
  return { row, texts }
}

function matches(entry: Searchable<unknown>, needle: string): boolean {
  for (const text of entry.texts) if (text.includes(needle)) return true
  return false
}

type SearchDocument = { id: number; number: string; customer_name: string; status: string | null }

interface UserSets {
  byGlobalFields: Searchable<Customer>[]
  byPickerFields: Searchable<Customer>[]
}

// Made once per held list of customers, and dropped with it.
const customerEntries = new WeakMap<readonly Customer[], UserSets>()

async function customerSet(userId: number): Promise<UserSets> {
  const customers = await heldCustomers(userId)
  let sets = customerEntries.get(customers)
  if (!sets) {
    sets = {
      byGlobalFields: customers.map((c) => entryOf(c, [c.name, c.email, c.company_name, c.phone, c.city])),
      byPickerFields: customers.map((c) => entryOf(c, [c.name, c.email, c.company_name], true)),
    }
    customerEntries.set(customers, sets)
  }
  return sets
}

// The same rows, in the same order, as listInvoices and listQuotes, with only
// the columns the search matches and shows.
function documentSet(userId: number): Promise<{ invoices: Searchable<SearchDocument>[]; quotes: Searchable<SearchDocument>[] }> {
  return searchSet(`documents:${userId}`, false, async () => {
    const [invoices, quotes] = await Promise.all([
      select<Pick<Invoice, 'id' | 'invoice_number' | 'customer_name' | 'notes' | 'status'>>(
        'SELECT id, invoice_number, customer_name, notes, status FROM invoices WHERE user_id = ? ORDER BY invoice_date DESC',
        [userId],
      ),
      select<Pick<Quote, 'id' | 'quote_number' | 'customer_name' | 'notes' | 'status'>>(
        'SELECT id, quote_number, customer_name, notes, status FROM quotes WHERE user_id = ? ORDER BY quote_date DESC',
        [userId],
      ),
    ])
    return {
      invoices: invoices.map((d) =>
        entryOf({ id: d.id, number: d.invoice_number, customer_name: d.customer_name, status: d.status }, [
          d.invoice_number,
          d.customer_name,
          d.notes,
        ]),
      ),
      quotes: quotes.map((d) =>
        entryOf({ id: d.id, number: d.quote_number, customer_name: d.customer_name, status: d.status }, [
          d.quote_number,
          d.customer_name,
          d.notes,
        ]),
      ),
    }
  })
}

/**
 * Customers, then invoices, then quotes of the user whose fields contain the
 * query (blanks included, as typed), at most 15 in all.
 */
export async function globalSearch(query: string, userId: number): Promise<SearchResult[]> {
  if (!searchable(query)) return []
  const needle = query.toLowerCase()
  const [customers, documents] = await Promise.all([customerSet(userId), documentSet(userId)])
  const results: SearchResult[] = []
  for (const entry of customers.byGlobalFields) {
    if (results.length === MAX_RESULTS) return results
    if (!matches(entry, needle)) continue
    const c = entry.row
    results.push({ id: c.id, type: 'customer', title: c.name, subtitle: c.company_name || c.email || '' })
  }
  for (const [type, list] of [
    ['invoice', documents.invoices],
    ['quote', documents.quotes],
  ] as const) {
    for (const entry of list) {
      if (results.length === MAX_RESULTS) return results
      if (!matches(entry, needle)) continue
      const d = entry.row
      results.push({ id: d.id, type, title: d.number, subtitle: `${d.customer_name} - ${d.status}` })
    }
  }
  return results
}

/** The user's customers (in name order) whose name, e-mail or company contains the query. */
export async function searchCustomers(query: string, userId: number): Promise<Customer[]> {
  const needle = query.toLowerCase()
  const { byPickerFields } = await customerSet(userId)
  return byPickerFields.filter((entry) => matches(entry, needle)).map((entry) => ({ ...entry.row }))
}

/** The user's products (by name) whose name or description contains the query. */
export async function searchProducts(query: string, userId: number): Promise<Product[]> {
  if (!searchable(query)) return []
  const needle = query.toLowerCase()
  const products = await searchSet(`products:${userId}`, false, async () =>
    (await listProducts(userId)).map((p) => entryOf(p, [p.name, p.description])),
  )
  return products.filter((entry) => matches(entry, needle)).map((entry) => ({ ...entry.row }))
}

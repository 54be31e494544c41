// Numbers proposed for new documents. Invoices: <prefix>-<yyyy>-<MM>-<n>, the
// prefix "RE" for a German interface and "INV" otherwise, counted per user and
// month. Quotes: A-<yyyy>-<nnnn>, counted per user and year.
//
// The counter is the number of the user's documents with the stem, plus one.
// Numbers are unique over all users, and a deleted document leaves a gap that
// the count no longer sees, so the counter then steps on past every number
// already in use: a proposed number is never refused as a duplicate.
import { select } from './connection'
import { now } from '../utils/clock'

function invoicePrefix(): string {
  try {
    return globalThis.localStorage?.getItem('locale') === 'de' ? 'RE' : 'INV'
  } catch {
    return 'INV'
  }
}

/** The first number from `start` on that no document uses. */
async function firstFree(
  start: number,
  format: (n: number) => string,
  inUseQuery: string,
  pattern: string,
): Promise<string> {
  const rows = await select<{ number: string }>(inUseQuery, [pattern])
  const used = new Set(rows.map((row) => row.number))
  let n = start
  while (used.has(format(n))) n += 1
  return format(n)
}

export async function nextInvoiceNumber(userId: number): Promise<string> {
  const date = now()
  const month = String(date.getMonth() + 1).padStart(2, '0')
  const stem = `${invoicePrefix()}-${date.getFullYear()}-${month}-`
  const rows = await select<{ count: number }>(
    'SELECT COUNT(*) as count FROM invoices WHERE user_id = ? AND invoice_number LIKE ?',
    [userId, `${stem}%`],
  )
  return firstFree(
    (rows[0]?.count ?? 0) + 1,
    (n) => `${stem}${n}`,
    'SELECT invoice_number as number FROM invoices WHERE invoice_number LIKE ?',
    `${stem}%`,
  )
}

export async function nextQuoteNumber(userId: number): Promise<string> {
  const year = now().getFullYear()
  const pattern = `A-${year}-%`
  const rows = await select<{ count: number }>(
    'SELECT COUNT(*) as count FROM quotes WHERE user_id = ? AND quote_number LIKE ?',
    [userId, pattern],
  )
  return firstFree(
    (rows[0]?.count ?? 0) + 1,
    (n) => `A-${year}-${String(n).padStart(4, '0')}`,
    'SELECT quote_number as number FROM quotes WHERE quote_number LIKE ?',
    pattern,
  )
}

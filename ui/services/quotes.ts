// Quotes with their items and status. A quote is never locked; it is deleted
// outright together with its items.
import { execute, newUuid, nowIso, select, textOrNull } from './connection'
import { insertQuoteItem, itemUuids, replaceItems } from './documentItems'
import { getEntityUuid, queueItemDelete, queueItemRows, queueRow, queueRowDelete } from './outbox'
import type { Quote, QuoteInput, QuoteItem, QuoteItemInput, QuoteStatus, QuoteUpdate } from '../utils/records'
import { CUSTOMER_COPY_COLUMNS, customerCopyRow, insertStatement, mergeStatement, valuesOf } from './statements'
import { writeTransaction } from './writes'

/** What a quote holds beside its number and owner, in its columns' order. */
const QUOTE_FIELDS = [
  ...CUSTOMER_COPY_COLUMNS,
  'quote_date',
  'valid_until',
  'header_text',
  'footer_text',
  'total_amount',
  'status',
  'notes',
  'currency',
] as const

/** The columns an update may change; a missing value keeps the stored one. */
const QUOTE_MERGE_COLUMNS = ['quote_number', ...QUOTE_FIELDS] as const

/** The columns a new quote is written with. */
const QUOTE_COLUMNS = ['uuid', 'quote_number', 'user_id', 'customer_id', ...QUOTE_FIELDS, 'created_at', 'updated_at'] as const

const INSERT_QUOTE = insertStatement('quotes', QUOTE_COLUMNS)
const MERGE_QUOTE = mergeStatement('quotes', QUOTE_MERGE_COLUMNS, 'id = ?')

/** Creates the quote with its items; answers the new id. */
export function createQuote(quote: QuoteInput, items: readonly QuoteItemInput[]): Promise<number> {
  return writeTransaction(async (pending) => {
    const now = nowIso()
    const uuid = newUuid()
    const { lastInsertId: id } = await execute(
      INSERT_QUOTE,
      valuesOf(QUOTE_COLUMNS, {
        uuid,
        quote_number: quote.quote_number,
        user_id: quote.user_id,
        customer_id: quote.customer_id,
        ...customerCopyRow(quote),
        quote_date: quote.quote_date,
        valid_until: textOrNull(quote.valid_until),
        header_text: textOrNull(quote.header_text),
        footer_text: textOrNull(quote.footer_text),
        total_amount: quote.total_amount,
        status: quote.status,
        notes: textOrNull(quote.notes),
        currency: quote.currency || 'EUR',
        created_at: now,
        updated_at: now,
      }),
    )
    for (const item of items) await insertQuoteItem(id, item)
    await queueRow(pending, 'quotes', id)
    await queueItemRows(pending, 'quote_items', 'quote_id', id, uuid)
    return id
  })
}

export async function getQuote(id: number): Promise<Quote | null> {
  const rows = await select<Quote>('SELECT * FROM quotes WHERE id = ?', [id])
  return rows[0] ?? null
}

export async function getQuoteWithItems(id: number): Promise<Quote | null> {
  const quote = await getQuote(id)
  if (!quote) return null
  const items = await select<QuoteItem>('SELECT * FROM quote_items WHERE quote_id = ? ORDER BY position', [id])
  return { ...quote, items }
}

export function listQuotes(userId: number): Promise<Quote[]> {
  return select<Quote>('SELECT * FROM quotes WHERE user_id = ? ORDER BY quote_date DESC', [userId])
}

/** Merges the given fields into the quote; `items`, when given, replace the stored ones. */
export function updateQuote(quote: QuoteUpdate): Promise<void> {
  return writeTransaction(async (pending) => {
    await execute(MERGE_QUOTE, [...QUOTE_MERGE_COLUMNS.map((column) => quote[column]), nowIso(), quote.id])
    if (Array.isArray(quote.items)) await replaceItems(pending, 'quote', quote.id, quote.items)
    await queueRow(pending, 'quotes', quote.id)
  })
}

export function setQuoteStatus(id: number, status: QuoteStatus | string): Promise<void> {
  return writeTransaction(async (pending) => {
    await execute('UPDATE quotes SET status = ?, updated_at = ? WHERE id = ?', [status, nowIso(), id])
    await queueRow(pending, 'quotes', id)
  })
}

/** Deletes the quote with its items. */
export function deleteQuote(id: number): Promise<void> {
  return writeTransaction(async (pending) => {
    const uuid = await getEntityUuid('quotes', id)
    const oldItems = await itemUuids('quote', id)
    await execute('DELETE FROM quote_items WHERE quote_id = ?', [id])
    await execute('DELETE FROM quotes WHERE id = ?', [id])
    for (const itemUuid of oldItems) await queueItemDelete(pending, 'quote_items', itemUuid)
    if (uuid) await queueRowDelete(pending, 'quotes', id, uuid)
  })
}

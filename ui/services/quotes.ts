// Quotes with their items and status. A quote is never locked; it is deleted
// outright together with its items.
import { execute, newUuid, nowIso, select, textOrNull } from './connection'
import { insertQuoteItem, itemUuids, replaceItems } from './documentItems'
import { getEntityUuid, queueItemDelete, queueItemRows, queueRow, queueRowDelete } from './outbox'
import type { Quote, QuoteInput, QuoteItem, QuoteItemInput, QuoteStatus, QuoteUpdate } from '../utils/records'
import { writeTransaction } from './writes'

/** Creates the quote with its items; answers the new id. */
export function createQuote(quote: QuoteInput, items: readonly QuoteItemInput[]): Promise<number> {
  return writeTransaction(async (pending) => {
    const now = nowIso()
    const uuid = newUuid()
    const { lastInsertId: id } = await execute(
      'INSERT INTO quotes (uuid, quote_number, user_id, customer_id, customer_name, customer_company, customer_email, customer_phone, customer_address, customer_postal_code, customer_city, customer_country, quote_date, valid_until, header_text, footer_text, total_amount, status, notes, currency, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)',
      [
        uuid,
        quote.quote_number,
        quote.user_id,
        quote.customer_id,
        quote.customer_name,
        textOrNull(quote.customer_company),
        textOrNull(quote.customer_email),
        textOrNull(quote.customer_phone),
        textOrNull(quote.customer_address),
        textOrNull(quote.customer_postal_code),
        textOrNull(quote.customer_city),
        textOrNull(quote.customer_country),
        quote.quote_date,
        textOrNull(quote.valid_until),
        textOrNull(quote.header_text),
        textOrNull(quote.footer_text),
        quote.total_amount,
        quote.status,
        textOrNull(quote.notes),
        quote.currency || 'EUR',
        now,
        now,
      ],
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
    await execute(
      `UPDATE quotes SET
        quote_number = COALESCE(?, quote_number),
        customer_name = COALESCE(?, customer_name),
        customer_company = COALESCE(?, customer_company),
        customer_email = COALESCE(?, customer_email),
        customer_phone = COALESCE(?, customer_phone),
        customer_address = COALESCE(?, customer_address),
        customer_postal_code = COALESCE(?, customer_postal_code),
        customer_city = COALESCE(?, customer_city),
        customer_country = COALESCE(?, customer_country),
        quote_date = COALESCE(?, quote_date),
        valid_until = COALESCE(?, valid_until),
        header_text = COALESCE(?, header_text),
        footer_text = COALESCE(?, footer_text),
        total_amount = COALESCE(?, total_amount),
        status = COALESCE(?, status),
        notes = COALESCE(?, notes),
        currency = COALESCE(?, currency),
        updated_at = ?
      WHERE id = ?`,
      [
        quote.quote_number,
        quote.customer_name,
        quote.customer_company,
        quote.customer_email,
        quote.customer_phone,
        quote.customer_address,
        quote.customer_postal_code,
        quote.customer_city,
        quote.customer_country,
        quote.quote_date,
        quote.valid_until,
        quote.header_text,
        quote.footer_text,
        quote.total_amount,
        quote.status,
        quote.notes,
        quote.currency,
        nowIso(),
        quote.id,
      ],
    )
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

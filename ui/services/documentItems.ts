// The line items of invoices and quotes: inserting them with their defaults and
// replacing a document's items as a whole. Items never keep their id or uuid
// across an edit: the old rows are deleted and the new ones inserted afresh.
import { execute, newUuid, select, textOrNull } from './connection'
import { getEntityUuid, queueItemDelete, queueItemRows, type PendingSignals } from './outbox'
import type { InvoiceItemInput, QuoteItemInput } from '../utils/records'

export type DocumentKind = 'invoice' | 'quote'

interface KindTables {
  document: 'invoices' | 'quotes'
  items: 'invoice_items' | 'quote_items'
  parent: 'invoice_id' | 'quote_id'
}

const tables: Record<DocumentKind, KindTables> = {
  invoice: { document: 'invoices', items: 'invoice_items', parent: 'invoice_id' },
  quote: { document: 'quotes', items: 'quote_items', parent: 'quote_id' },
}

/**
 * Inserts one invoice item. With `linkAppointment`, an item that bills an
 * appointment also points the appointment at the invoice (only on create).
 */
export async function insertInvoiceItem(
  invoiceId: number,
  item: InvoiceItemInput,
  linkAppointment: boolean,
): Promise<void> {
  const appointmentId = item.appointment_id ?? null
  await execute(
    'INSERT INTO invoice_items (uuid, invoice_id, appointment_id, position, description, notes, quantity, unit, unit_price, tax_rate, discount, total) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)',
    [
      newUuid(),
      invoiceId,
      appointmentId,
      item.position,
      item.description,
      textOrNull(item.notes),
      item.quantity,
      item.unit || 'piece',
      item.unit_price,
      item.tax_rate ?? 0,
      item.discount ?? 0,
      item.total,
    ],
  )
  if (linkAppointment && appointmentId !== null) {
    await execute('UPDATE appointments SET invoice_id = ? WHERE id = ?', [invoiceId, appointmentId])
  }
}

export async function insertQuoteItem(quoteId: number, item: QuoteItemInput): Promise<void> {
  await execute(
    'INSERT INTO quote_items (uuid, quote_id, position, description, notes, quantity, unit, unit_price, tax_rate, discount, total) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)',
    [
      newUuid(),
      quoteId,
      item.position,
      item.description,
      textOrNull(item.notes),
      item.quantity,
      item.unit || 'piece',
      item.unit_price,
      item.tax_rate ?? 0,
      item.discount ?? 0,
      item.total,
    ],
  )
}

/** The uuids of a document's stored items, in the order the database gives them. */
export async function itemUuids(kind: DocumentKind, documentId: number): Promise<string[]> {
  const { items, parent } = tables[kind]
  const rows = await select<{ uuid: string | null }>(`SELECT uuid FROM ${items} WHERE ${parent} = ?`, [documentId])
  return rows.flatMap((row) => (row.uuid ? [row.uuid] : []))
}

/**
 * Replaces a document's items as a whole: the old rows are deleted (an outbox
 * delete each), the new ones inserted in list order (an upsert each, when the
 * document has a uuid). Runs inside the caller's write.
 */
export async function replaceItems(
  pending: PendingSignals,
  kind: DocumentKind,
  documentId: number,
  newItems: readonly (InvoiceItemInput | QuoteItemInput)[],
): Promise<void> {
  const { document, items, parent } = tables[kind]
  const oldUuids = await itemUuids(kind, documentId)
  await execute(`DELETE FROM ${items} WHERE ${parent} = ?`, [documentId])
  for (const uuid of oldUuids) await queueItemDelete(pending, items, uuid)
  for (const item of newItems) {
    if (kind === 'invoice') await insertInvoiceItem(documentId, item, false)
    else await insertQuoteItem(documentId, item)
  }
  const documentUuid = await getEntityUuid(document, documentId)
  await queueItemRows(pending, items, parent, documentId, documentUuid)
}

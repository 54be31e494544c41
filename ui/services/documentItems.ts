// The line items of invoices and quotes: inserting them with their defaults and
// replacing a document's items as a whole. Items never keep their id or uuid
// across an edit: the old rows are deleted and the new ones inserted afresh.
import { execute, newUuid, select } from './connection'
import { getEntityUuid, queueItemDelete, queueItemRows, type PendingSignals } from './outbox'
import type { InvoiceItemInput, QuoteItemInput } from '../utils/records'
import { ITEM_LINE_COLUMNS, insertStatement, itemLineRow, valuesOf } from './statements'

const INVOICE_ITEM_COLUMNS = ['uuid', 'invoice_id', 'appointment_id', ...ITEM_LINE_COLUMNS, 'total'] as const
const QUOTE_ITEM_COLUMNS = ['uuid', 'quote_id', ...ITEM_LINE_COLUMNS, 'total'] as const
const INSERT_INVOICE_ITEM = insertStatement('invoice_items', INVOICE_ITEM_COLUMNS)
const INSERT_QUOTE_ITEM = insertStatement('quote_items', QUOTE_ITEM_COLUMNS)

/** A document line's values: the shared ones and its total. */
function itemRow(item: QuoteItemInput) {
  return { ...itemLineRow(item), total: item.total }
}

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
    INSERT_INVOICE_ITEM,
    valuesOf(INVOICE_ITEM_COLUMNS, {
      uuid: newUuid(),
      invoice_id: invoiceId,
      appointment_id: appointmentId,
      ...itemRow(item),
    }),
  )
  if (linkAppointment && appointmentId !== null) {
    await execute('UPDATE appointments SET invoice_id = ? WHERE id = ?', [invoiceId, appointmentId])
  }
}

export async function insertQuoteItem(quoteId: number, item: QuoteItemInput): Promise<void> {
  await execute(INSERT_QUOTE_ITEM, valuesOf(QUOTE_ITEM_COLUMNS, { uuid: newUuid(), quote_id: quoteId, ...itemRow(item) }))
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

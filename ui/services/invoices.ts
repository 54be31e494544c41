// Invoices with their items, appointment links, lock, status and stored PDF.
// A locked invoice (locked_at set) is never changed again except for its
// status and payment date: every statement that would change it otherwise
// carries `locked_at IS NULL`, so a lock that lands between the check and the
// write still wins.
import { execute, newUuid, nowIso, select, textOrNull } from './connection'
import { insertInvoiceItem, itemUuids, replaceItems } from './documentItems'
import { queueItemDelete, queueItemRows, queueRow, queueRowDelete, type PendingSignals } from './outbox'
import type { Invoice, InvoiceInput, InvoiceListRow, InvoiceItem, InvoiceItemInput, InvoiceStatus, InvoiceUpdate } from '../utils/records'
import { CUSTOMER_COPY_COLUMNS, customerCopyRow, insertStatement, mergeStatement, valuesOf } from './statements'
import { writeTransaction } from './writes'

export const LOCKED_UPDATE = 'Cannot update a locked invoice'
export const LOCKED_DELETE = 'Cannot delete a locked invoice'

/** What a invoice holds beside its number and owner, in its columns' order. */
const INVOICE_FIELDS = [
  ...CUSTOMER_COPY_COLUMNS,
  'invoice_date',
  'due_date',
  'delivery_date',
  'reference_number',
  'header_text',
  'footer_text',
  'total_amount',
  'status',
  'notes',
  'currency',
] as const

/** The columns an update may change; a missing value keeps the stored one. */
const INVOICE_MERGE_COLUMNS = ['invoice_number', ...INVOICE_FIELDS] as const

/** The columns a new invoice is written with (its lock, PDF and payment come later). */
const INVOICE_COLUMNS = ['uuid', 'invoice_number', 'user_id', 'customer_id', ...INVOICE_FIELDS, 'created_at', 'updated_at'] as const

const INSERT_INVOICE = insertStatement('invoices', INVOICE_COLUMNS)
// Every change but the status and payment date waits for no lock.
const MERGE_INVOICE = mergeStatement('invoices', INVOICE_MERGE_COLUMNS, 'id = ? AND locked_at IS NULL')

/** Inserts the invoice and its items and queues them; runs inside the caller's write. */
export async function insertInvoice(
  pending: PendingSignals,
  invoice: InvoiceInput,
  items: readonly InvoiceItemInput[],
): Promise<number> {
  const now = nowIso()
  const uuid = newUuid()
  const { lastInsertId: id } = await execute(
    INSERT_INVOICE,
    valuesOf(INVOICE_COLUMNS, {
      uuid,
      invoice_number: invoice.invoice_number,
      user_id: invoice.user_id,
      customer_id: invoice.customer_id ?? null,
      ...customerCopyRow(invoice),
      invoice_date: invoice.invoice_date,
      due_date: textOrNull(invoice.due_date),
      delivery_date: textOrNull(invoice.delivery_date),
      reference_number: textOrNull(invoice.reference_number),
      header_text: textOrNull(invoice.header_text),
      footer_text: textOrNull(invoice.footer_text),
      total_amount: invoice.total_amount,
      status: invoice.status,
      notes: textOrNull(invoice.notes),
      currency: invoice.currency || 'EUR',
      created_at: now,
      updated_at: now,
    }),
  )
  for (const item of items) await insertInvoiceItem(id, item, true)
  await queueRow(pending, 'invoices', id)
  await queueItemRows(pending, 'invoice_items', 'invoice_id', id, uuid)
  return id
}

/** Creates the invoice with its items; answers the new id. */
export function createInvoice(invoice: InvoiceInput, items: readonly InvoiceItemInput[]): Promise<number> {
  return writeTransaction((pending) => insertInvoice(pending, invoice, items))
}

export async function getInvoice(id: number): Promise<Invoice | null> {
  const rows = await select<Invoice>('SELECT * FROM invoices WHERE id = ?', [id])
  return rows[0] ?? null
}

export async function getInvoiceWithItems(id: number): Promise<Invoice | null> {
  const invoice = await getInvoice(id)
  if (!invoice) return null
  const items = await select<InvoiceItem>('SELECT * FROM invoice_items WHERE invoice_id = ? ORDER BY position', [id])
  return { ...invoice, items }
}

// A list reads the columns its rows show and never the stored PDF: ten thousand
// locked invoices would otherwise move some 800 MB of Base64 into the page to
// draw rows that do not show it. The PDF is read by id (getInvoicePdf) when needed.
export const INVOICE_LIST_COLUMNS =
  'id, uuid, invoice_number, customer_id, customer_name, invoice_date, due_date, total_amount, currency, status, locked_at, paid_at, created_at'

/** The user's invoices, latest invoice date first, with the columns a list shows. */
export function listInvoices(userId: number): Promise<InvoiceListRow[]> {
  return select<InvoiceListRow>(
    `SELECT ${INVOICE_LIST_COLUMNS} FROM invoices WHERE user_id = ? ORDER BY invoice_date DESC`,
    [userId],
  )
}

/** Merges the given fields into the invoice; `items`, when given, replace the stored ones. */
export function updateInvoice(invoice: InvoiceUpdate): Promise<void> {
  return writeTransaction(async (pending) => {
    const stored = await getInvoice(invoice.id)
    if (stored?.locked_at) throw new Error(LOCKED_UPDATE)
    const { rowsAffected } = await execute(MERGE_INVOICE, [
      ...INVOICE_MERGE_COLUMNS.map((column) => invoice[column]),
      nowIso(),
      invoice.id,
    ])
    if (stored && rowsAffected === 0) throw new Error(LOCKED_UPDATE)
    if (Array.isArray(invoice.items)) await replaceItems(pending, 'invoice', invoice.id, invoice.items)
    await queueRow(pending, 'invoices', invoice.id)
  })
}

/**
 * Locks the invoice with its PDF. An invoice already locked keeps its first
 * lock and PDF: nothing is written and nothing queued.
 */
export function lockInvoice(id: number, pdfBase64: string): Promise<void> {
  return writeTransaction(async (pending) => {
    const now = nowIso()
    const { rowsAffected } = await execute(
      'UPDATE invoices SET locked_at = ?, pdf_data = ?, updated_at = ? WHERE id = ? AND locked_at IS NULL',
      [now, pdfBase64, now, id],
    )
    if (rowsAffected > 0) await queueRow(pending, 'invoices', id, 'lock')
  })
}

/** Deletes an unlocked invoice with its items and frees the appointments it billed. */
export function deleteInvoice(id: number): Promise<void> {
  return writeTransaction(async (pending) => {
    const stored = await getInvoice(id)
    if (stored?.locked_at) throw new Error(LOCKED_DELETE)
    const uuid = stored?.uuid
    const oldItems = await itemUuids('invoice', id)
    await execute('UPDATE appointments SET invoice_id = NULL WHERE invoice_id = ?', [id])
    await execute('DELETE FROM invoice_items WHERE invoice_id = ?', [id])
    const { rowsAffected } = await execute('DELETE FROM invoices WHERE id = ? AND locked_at IS NULL', [id])
    if (stored && rowsAffected === 0) throw new Error(LOCKED_DELETE)
    for (const itemUuid of oldItems) await queueItemDelete(pending, 'invoice_items', itemUuid)
    if (uuid) await queueRowDelete(pending, 'invoices', id, uuid)
  })
}

/**
 * Sets the status (and the payment date when given); allowed on a locked
 * invoice. Marking it paid also marks the appointments it bills as paid.
 */
export function setInvoiceStatus(id: number, status: InvoiceStatus | string, paidAt?: string | null): Promise<void> {
  return writeTransaction(async (pending) => {
    if (paidAt) {
      await execute('UPDATE invoices SET status = ?, paid_at = ?, updated_at = ? WHERE id = ?', [
        status,
        paidAt,
        nowIso(),
        id,
      ])
    } else {
      await execute('UPDATE invoices SET status = ?, updated_at = ? WHERE id = ?', [status, nowIso(), id])
    }
    if (status === 'paid') {
      const billed = await select<{ appointment_id: number }>(
        'SELECT appointment_id FROM invoice_items WHERE invoice_id = ? AND appointment_id IS NOT NULL',
        [id],
      )
      for (const { appointment_id } of billed) {
        await execute('UPDATE appointments SET paid = 1 WHERE id = ?', [appointment_id])
        await queueRow(pending, 'appointments', appointment_id)
      }
    }
    await queueRow(pending, 'invoices', id)
  })
}

/** The stored PDF as Base64, or null when there is none. */
export async function getInvoicePdf(id: number): Promise<string | null> {
  const rows = await select<{ pdf_data: string | null }>('SELECT pdf_data FROM invoices WHERE id = ?', [id])
  return rows[0]?.pdf_data ?? null
}

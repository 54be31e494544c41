// Invoices with their items, appointment links, lock, status and stored PDF.
// A locked invoice (locked_at set) is never changed again except for its
// status and payment date: every statement that would change it otherwise
// carries `locked_at IS NULL`, so a lock that lands between the check and the
// write still wins.
import { execute, newUuid, nowIso, select, textOrNull } from './connection'
import { insertInvoiceItem, itemUuids, replaceItems } from './documentItems'
import { queueItemDelete, queueItemRows, queueRow, queueRowDelete, type PendingSignals } from './outbox'
import type { Invoice, InvoiceInput, InvoiceListRow, InvoiceItem, InvoiceItemInput, InvoiceStatus, InvoiceUpdate } from '../utils/records'
import { writeTransaction } from './writes'

export const LOCKED_UPDATE = 'Cannot update a locked invoice'
export const LOCKED_DELETE = 'Cannot delete a locked invoice'

/** Inserts the invoice and its items and queues them; runs inside the caller's write. */
export async function insertInvoice(
  pending: PendingSignals,
  invoice: InvoiceInput,
  items: readonly InvoiceItemInput[],
): Promise<number> {
  const now = nowIso()
  const uuid = newUuid()
  const { lastInsertId: id } = await execute(
    'INSERT INTO invoices (uuid, invoice_number, user_id, customer_id, customer_name, customer_company, customer_email, customer_phone, customer_address, customer_postal_code, customer_city, customer_country, invoice_date, due_date, delivery_date, reference_number, header_text, footer_text, total_amount, status, notes, currency, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)',
    [
      uuid,
      invoice.invoice_number,
      invoice.user_id,
      invoice.customer_id ?? null,
      invoice.customer_name,
      textOrNull(invoice.customer_company),
      textOrNull(invoice.customer_email),
      textOrNull(invoice.customer_phone),
      textOrNull(invoice.customer_address),
      textOrNull(invoice.customer_postal_code),
      textOrNull(invoice.customer_city),
      textOrNull(invoice.customer_country),
      invoice.invoice_date,
      textOrNull(invoice.due_date),
      textOrNull(invoice.delivery_date),
      textOrNull(invoice.reference_number),
      textOrNull(invoice.header_text),
      textOrNull(invoice.footer_text),
      invoice.total_amount,
      invoice.status,
      textOrNull(invoice.notes),
      invoice.currency || 'EUR',
      now,
      now,
    ],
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
    const { rowsAffected } = await execute(
      `UPDATE invoices SET
        invoice_number = COALESCE(?, invoice_number),
        customer_name = COALESCE(?, customer_name),
        customer_company = COALESCE(?, customer_company),
        customer_email = COALESCE(?, customer_email),
        customer_phone = COALESCE(?, customer_phone),
        customer_address = COALESCE(?, customer_address),
        customer_postal_code = COALESCE(?, customer_postal_code),
        customer_city = COALESCE(?, customer_city),
        customer_country = COALESCE(?, customer_country),
        invoice_date = COALESCE(?, invoice_date),
        due_date = COALESCE(?, due_date),
        delivery_date = COALESCE(?, delivery_date),
        reference_number = COALESCE(?, reference_number),
        header_text = COALESCE(?, header_text),
        footer_text = COALESCE(?, footer_text),
        total_amount = COALESCE(?, total_amount),
        status = COALESCE(?, status),
        notes = COALESCE(?, notes),
        currency = COALESCE(?, currency),
        updated_at = ?
      WHERE id = ? AND locked_at IS NULL`,
      [
        invoice.invoice_number,
        invoice.customer_name,
        invoice.customer_company,
        invoice.customer_email,
        invoice.customer_phone,
        invoice.customer_address,
        invoice.customer_postal_code,
        invoice.customer_city,
        invoice.customer_country,
        invoice.invoice_date,
        invoice.due_date,
        invoice.delivery_date,
        invoice.reference_number,
        invoice.header_text,
        invoice.footer_text,
        invoice.total_amount,
        invoice.status,
        invoice.notes,
        invoice.currency,
        nowIso(),
        invoice.id,
      ],
    )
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

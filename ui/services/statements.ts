// Statements built from one column list per table, so each column is named once
// and its value is found by that name instead of by its place in a parallel
// list. The text is the same as written out by hand: an insert names its
// columns and as many placeholders; a merge sets each column to its new value
// or, for a missing one, keeps it, and stamps updated_at.
import { textOrNull } from './connection'
import type { TemplateItemInput } from '../utils/records'

/** `INSERT INTO table (a, b) VALUES (?, ?)` for the columns in order. */
export function insertStatement(table: string, columns: readonly string[]): string {
  return `INSERT INTO ${table} (${columns.join(', ')}) VALUES (${columns.map(() => '?').join(', ')})`
}

/**
 * The merging update: `column = COALESCE(?, column)` for each column, then
 * `updated_at = ?`, under `where`; its values are the columns', updated_at's
 * and then the where clause's.
 */
export function mergeStatement(table: string, columns: readonly string[], where: string): string {
  const sets = columns.map((column) => `        ${column} = COALESCE(?, ${column}),\n`).join('')
  return `UPDATE ${table} SET\n${sets}        updated_at = ?\n      WHERE ${where}`
}

/** The row's values in the columns' order; the row must name every column. */
export function valuesOf<C extends string>(columns: readonly C[], row: Readonly<Record<C, unknown>>): unknown[] {
  return columns.map((column) => row[column])
}

/** The customer's copy an invoice or a quote keeps, in its columns' order. */
export const CUSTOMER_COPY_COLUMNS = [
  'customer_name',
  'customer_company',
  'customer_email',
  'customer_phone',
  'customer_address',
  'customer_postal_code',
  'customer_city',
  'customer_country',
] as const

type CustomerCopyColumn = (typeof CUSTOMER_COPY_COLUMNS)[number]

/** The copy's values to insert: the name as given, every other field empty as NULL. */
export function customerCopyRow(
  document: { customer_name: string } & Partial<Record<Exclude<CustomerCopyColumn, 'customer_name'>, string | null>>,
): Record<CustomerCopyColumn, unknown> {
  return {
    customer_name: document.customer_name,
    customer_company: textOrNull(document.customer_company),
    customer_email: textOrNull(document.customer_email),
    customer_phone: textOrNull(document.customer_phone),
    customer_address: textOrNull(document.customer_address),
    customer_postal_code: textOrNull(document.customer_postal_code),
    customer_city: textOrNull(document.customer_city),
    customer_country: textOrNull(document.customer_country),
  }
}

/** The columns a document's or a template's line shares, in their order. */
export const ITEM_LINE_COLUMNS = [
  'position',
  'description',
  'notes',
  'quantity',
  'unit',
  'unit_price',
  'tax_rate',
  'discount',
] as const

/** A line's values to insert, with the defaults of a line that leaves them out. */
export function itemLineRow(item: TemplateItemInput): Record<(typeof ITEM_LINE_COLUMNS)[number], unknown> {
  return {
    position: item.position,
    description: item.description,
    notes: textOrNull(item.notes),
    quantity: item.quantity,
    unit: item.unit || 'piece',
    unit_price: item.unit_price,
    tax_rate: item.tax_rate ?? 0,
    discount: item.discount ?? 0,
  }
}

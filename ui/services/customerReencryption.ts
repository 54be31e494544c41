// Moving every customer's encrypted fields to the key now in the host's slot,
// all customers in one write. The caller reads the customers in plain (under
// the previous key), installs the new key, then hands them here: either every
// row is rewritten under the new key or, on any failure, none is, so the
// table never holds a mixture of two keys.
import { execute, nowIso, select } from './connection'
import { decryptField, encryptedCustomerFields, encryptFields } from './fieldEncryption'
import { queueRow } from './outbox'
import type { Customer } from '../utils/records'
import { writeTransaction } from './writes'

/**
 * Encrypts the five encrypted fields of each given customer (plain texts, as
 * `listCustomers` answers them) under the key now in the slot and writes them
 * back in one transaction, with `updated_at` and one "customers" upsert in the
 * outbox per row. Every encryption runs before the transaction opens, so a
 * locked vault or a host failure rejects before anything is written; a failing
 * statement rolls the whole write back. "db-write" follows the commit, once
 * per customer.
 */
export async function reencryptCustomers(customers: readonly Customer[]): Promise<void> {
  const stored: Customer[] = []
  for (const customer of customers) stored.push(await encryptFields(customer, encryptedCustomerFields))
  if (stored.length === 0) return
  await writeTransaction(async (pending) => {
    const now = nowIso()
    for (const customer of stored) {
      await execute(
        'UPDATE customers SET name = ?, address = ?, postal_code = ?, city = ?, country = ?, updated_at = ? WHERE id = ?',
        [customer.name, customer.address, customer.postal_code, customer.city, customer.country, now, customer.id],
      )
      await queueRow(pending, 'customers', customer.id)
    }
  })
}

/**
 * Whether the customers open under the key now in the slot. The write above
 * moves all customers at once, so one stored encrypted field speaks for all
 * of them; with none stored there is nothing to open.
 */
export async function customersReadable(): Promise<boolean> {
  const conditions = encryptedCustomerFields.map((field) => `(${field} IS NOT NULL AND ${field} != '')`).join(' OR ')
  const rows = await select<Record<string, string | null>>(`SELECT * FROM customers WHERE ${conditions} LIMIT 1`)
  if (rows.length === 0) return true
  const field = encryptedCustomerFields.find((name) => rows[0][name])
  try {
    await decryptField(rows[0][field as string])
    return true
  } catch {
    return false
  }
}

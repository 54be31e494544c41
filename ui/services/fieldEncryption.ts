// Field encryption through the host: the customer columns stored encrypted are
// encrypted by the host's key slot before writing and decrypted after reading.
// Empty and missing values never reach the host, so they pass even while the
// vault is locked. Nothing is cached: each non-empty field is one host call
// (a list is decrypted by the host while it reads the rows: listCustomers).
import { vault } from './host'

/** The customer columns stored encrypted, in this order. */
export const encryptedCustomerFields = ['name', 'address', 'postal_code', 'city', 'country'] as const

export type EncryptedCustomerField = (typeof encryptedCustomerFields)[number]

function isFilled(value: unknown): value is string {
  return typeof value === 'string' && value !== ''
}

/** The encrypted text of a value; empty, null or missing come back unchanged. */
export async function encryptField<T extends string | null | undefined>(text: T): Promise<T | string> {
  if (!isFilled(text)) return text
  return vault.encryptData(text)
}

/** The plain text of an encrypted value; empty, null or missing come back unchanged. */
export async function decryptField<T extends string | null | undefined>(text: T): Promise<T | string> {
  if (!isFilled(text)) return text
  return vault.decryptData(text)
}

/**
 * A shallow copy of `record` with each listed non-empty text encrypted, one key
 * after the other in list order; the input is not changed.
 */
export async function encryptFields<T extends object>(record: T, keys: readonly string[]): Promise<T> {
  const copy = { ...record } as Record<string, unknown>
  for (const key of keys) {
    const value = copy[key]
    if (isFilled(value)) copy[key] = await encryptField(value)
  }
  return copy as T
}

/**
 * A shallow copy of `record` with each listed non-empty text decrypted. The
 * fields are independent host calls, so they are sent at the same time; a
 * list of records therefore costs one round of host calls, not one per field.
 */
export async function decryptFields<T extends object>(record: T, keys: readonly string[]): Promise<T> {
  const copy = { ...record } as Record<string, unknown>
  await Promise.all(
    keys.map(async (key) => {
      const value = copy[key]
      if (isFilled(value)) copy[key] = await decryptField(value)
    }),
  )
  return copy as T
}

// Field encryption through the host: the customer columns stored encrypted are
// encrypted by the host's key slot before writing and decrypted after reading.
// Empty and missing values never reach the host, so they pass even while the
// vault is locked. Nothing is cached: a single record sends one call per
// non-empty field, a list sends its fields in a few calls of many.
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

// Fields per host call when a list is decrypted: the host reads a call's
// message on its window thread, so one call stays a few hundred kilobytes.
const LIST_BATCH = 10000

/**
 * Decrypts the listed non-empty texts of freshly read records in place, in
 * record order and then key order, a batch of fields per host call. The first
 * field that fails fails the whole list with the host's text.
 */
export async function decryptListed(records: readonly object[], keys: readonly string[]): Promise<void> {
  const texts: string[] = []
  const places: [record: Record<string, unknown>, key: string][] = []
  for (const record of records as Record<string, unknown>[]) {
    for (const key of keys) {
      const value = record[key]
      if (isFilled(value)) {
        texts.push(value)
        places.push([record, key])
      }
    }
  }
  for (let start = 0; start < texts.length; start += LIST_BATCH) {
    const plain = await vault.decryptDataList(texts.slice(start, start + LIST_BATCH))
    plain.forEach((text, i) => {
      const [record, key] = places[start + i]
      record[key] = text
    })
  }
}

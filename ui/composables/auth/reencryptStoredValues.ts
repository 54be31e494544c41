// Moving every value stored under the data-encryption key now in the host's
// slot (the previous key) to a target key: each customer's encrypted fields
// and, when it exists, the sync configuration file. Used by a password change,
// by enabling the password method with a new password and by vault set-up
// over a legacy key.
//
// Failure rules: a failure while reading leaves everything as it was, with the
// previous key in the slot. A failure while writing puts the previous key back
// and leaves every value under it: the customers are written in one database
// transaction (all or none), and the host replaces the sync configuration
// file atomically, after the customers, so when it fails the customers
// committed under the target key are moved back.
//
// Because each of the two writes is all or none, the customers as a whole and
// the sync configuration are each under one key at any moment, also after
// the program was killed between them; `moveStoredValuesTo` relies on that
// to finish such an interrupted move.
import { sync, vault } from '../../services/host'
import { customersReadable, reencryptCustomers } from '../../services/customerReencryption'
import { listCustomers, listUsers } from '../../services/records'
import type { Customer } from '../../utils/records'

/** How a key gets into the slot: derived from a password, or a Base64 key. */
export type KeySource = { password: string } | { keyBase64: string }

export async function installKey(source: KeySource): Promise<void> {
  if ('password' in source) await vault.deriveAndSetEncryptionKey(source.password)
  else await vault.setEncryptionKey(source.keyBase64)
}

/** The stored values in plain, read under the key in the slot. */
export interface StoredValues {
  customers: Customer[]
  /** The sync configuration was decrypted into the host's slot and is written back with the values. */
  syncConfigLoaded: boolean
}

/** Every customer of every user, decrypted under the key now in the slot. */
async function readCustomers(): Promise<Customer[]> {
  const customers: Customer[] = []
  for (const user of await listUsers()) customers.push(...(await listCustomers(user.id)))
  return customers
}

/** Reads every stored value under the key in the slot; rejects with the first failure. */
export async function readStoredValues(): Promise<StoredValues> {
  const customers = await readCustomers()
  // Loading decrypts the file into the host's configuration slot, which is
  // what sync_save_config writes back out under the new key.
  const syncConfigLoaded = (await sync.syncConfigExists()) && (await sync.syncLoadConfig())
  return { customers, syncConfigLoaded }
}

/** Writes the values under the key in the slot: the customers first, then the sync configuration. */
export async function writeStoredValues(values: StoredValues): Promise<void> {
  await reencryptCustomers(values.customers)
  if (values.syncConfigLoaded) await sync.syncSaveConfig()
}

/**
 * Rewrites every stored value under `target`; `previous` must be the key now
 * in the slot. Rejects with the failure; see the file comment for what is
 * left behind. Running it with the two sources swapped moves everything back.
 */
export async function reencryptStoredValues(target: KeySource, previous: KeySource): Promise<void> {
  const values = await readStoredValues()
  await installKey(target)
  let customersWritten = false
  try {
    await reencryptCustomers(values.customers)
    customersWritten = true
    if (values.syncConfigLoaded) await sync.syncSaveConfig()
  } catch (error) {
    try {
      await installKey(previous)
      if (customersWritten) await reencryptCustomers(values.customers)
    } catch (undoError) {
      console.error('Failed to move stored values back to the previous key:', undoError)
    }
    throw error
  }
}

/** Whether "sync-config.enc" is absent or decrypts under the key in the slot. */
async function syncConfigReadable(): Promise<boolean> {
  if (!(await sync.syncConfigExists())) return true
  try {
    return await sync.syncLoadConfig()
  } catch {
    return false
  }
}

/**
 * Leaves every stored value under `target`, whichever of the two keys each
 * part is under now, and `target` in the slot. Each part (the customers, the
 * sync configuration) is probed under `target` and, when it does not open,
 * read under `other` and written anew. Rejects with the failure; a part that
 * opens under neither key fails the move before anything is written.
 */
export async function moveStoredValuesTo(target: KeySource, other: KeySource): Promise<void> {
  await installKey(target)
  const customersMoved = await customersReadable()
  const syncMoved = await syncConfigReadable()
  if (customersMoved && syncMoved) return
  await installKey(other)
  const values: StoredValues = {
    customers: customersMoved ? [] : await readCustomers(),
    syncConfigLoaded: !syncMoved && (await sync.syncLoadConfig()),
  }
  await installKey(target)
  await writeStoredValues(values)
}

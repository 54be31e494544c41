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
import { invoke } from '../services/ipc'
import { listCustomers, listUsers, reencryptCustomers, type Customer } from '../services/database'

/** How a key gets into the slot: derived from a password, or a Base64 key. */
export type KeySource = { password: string } | { keyBase64: string }

export async function installKey(source: KeySource): Promise<void> {
  if ('password' in source) await invoke('derive_and_set_encryption_key', { password: source.password })
  else await invoke('set_encryption_key', { keyBase64: source.keyBase64 })
}

/** Every customer of every user, decrypted under the key now in the slot. */
async function readCustomers(): Promise<Customer[]> {
  const customers: Customer[] = []
  for (const user of await listUsers()) customers.push(...(await listCustomers(user.id)))
  return customers
}

/**
 * Rewrites every stored value under `target`; `previous` must be the key now
 * in the slot. Rejects with the failure; see the file comment for what is
 * left behind. Running it with the two sources swapped moves everything back.
 */
export async function reencryptStoredValues(target: KeySource, previous: KeySource): Promise<void> {
  const customers = await readCustomers()
  // Loading decrypts the file into the host's configuration slot, which is
  // what sync_save_config writes back out under the new key.
  const syncConfigLoaded = (await invoke<boolean>('sync_config_exists')) && (await invoke<boolean>('sync_load_config'))

  await installKey(target)
  let customersWritten = false
  try {
    await reencryptCustomers(customers)
    customersWritten = true
    if (syncConfigLoaded) await invoke('sync_save_config')
  } catch (error) {
    try {
      await installKey(previous)
      if (customersWritten) await reencryptCustomers(customers)
    } catch (undoError) {
      console.error('Failed to move stored values back to the previous key:', undoError)
    }
    throw error
  }
}

// The rows the searches filter, held between keystrokes: per user the
// decrypted customers (which the customer list answers copies of as well),
// the invoice and quote columns the global search reads, and the products.
// A held set is only a copy of what the database answered; it is dropped
//   - by every statement the page sends through `execute` and every
//     "db-write", so the page's own writes are seen at the next keystroke;
//   - by the host commands that change the database under the page (a sync
//     pass, a snapshot import, a restore, the database closed or loaded);
//   - by every change of the key slot, locking first: the decrypted customers
//     never outlive the key that opened them.
// Before a held set is used, one host message confirms that no other
// connection has committed since it was read (SQLite's data_version) and,
// for the customers, that the vault is still unlocked.
import { select } from './connection'
import { onDbWrite } from './dbWriteBus'
import { vault, watchChanges } from './host'

interface Held {
  version: unknown
  value: Promise<unknown>
}

const held = new Map<string, Held>()
// Counts the drops: a set read while a drop happened is not kept.
let generation = 0

/** Forgets every held set at once. */
export function dropSearchSets(): void {
  generation += 1
  held.clear()
}

/** How many sets are held (for tests). */
export function heldSearchSets(): number {
  return held.size
}

// Watching starts with the first set asked for, before any is held; a page
// that never lists or searches its customers keeps no watch.
let watching = false

function watch(): void {
  if (watching) return
  watching = true
  watchChanges(dropSearchSets)
  onDbWrite(dropSearchSets)
}

async function dataVersion(): Promise<unknown> {
  const [row] = await select<{ data_version: unknown }>('PRAGMA data_version')
  return row?.data_version
}

/**
 * The set held under `key`, or `load`'s answer, held when nothing dropped the
 * sets while it was read. With `needsKey` the set holds decrypted texts: a
 * locked vault drops every set before anything is answered.
 */
export async function searchSet<T>(key: string, needsKey: boolean, load: () => Promise<T>): Promise<T> {
  watch()
  const started = generation
  const [version, unlocked] = await Promise.all([dataVersion(), needsKey ? vault.isVaultUnlocked() : true])
  if (!unlocked) dropSearchSets()
  const current = held.get(key)
  if (current && current.version === version && started === generation) return current.value as Promise<T>
  const value = load()
  const entry: Held = { version, value }
  if (started === generation) held.set(key, entry)
  // A failed read is never kept; neither is one that a drop overtook.
  value.then(
    () => {
      if (started !== generation && held.get(key) === entry) held.delete(key)
    },
    () => {
      if (held.get(key) === entry) held.delete(key)
    },
  )
  return value
}

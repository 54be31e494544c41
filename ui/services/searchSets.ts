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
  // Once read: what the set's next read is handed, for a set that asks for it.
  read?: { value: unknown }
  handsOn: boolean
}

const held = new Map<string, Held>()
// What a change of the stored data dropped of the sets that ask for it, by
// key, until the set is read again. That read is always made in full, and
// may answer the very objects of the dropped value wherever the new rows
// are the same, so that the page does not keep one copy of the unchanged
// rows that nothing uses any more beside the new one until the collector
// finds it (after one write the rows of 10,000 customers are otherwise
// made again, some 8 MB, and the dropped ones, already old to the
// collector, stay until its next full collection). A change of the key
// slot, a vault found locked and a replaced host forget these too.
const dropped = new Map<string, unknown>()
// Counts the drops: a set read while a drop happened is not kept.
let generation = 0

/** Forgets every held set at once, and what a drop left of them. */
export function dropSearchSets(): void {
  generation += 1
  held.clear()
  dropped.clear()
}

// A change of the stored data alone: the sets go, but what was read of those
// that ask for it is handed to their next read.
function dropForData(): void {
  generation += 1
  for (const [key, entry] of held) if (entry.handsOn && entry.read) dropped.set(key, entry.read.value)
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
  watchChanges((change) => (change === 'data' ? dropForData() : dropSearchSets()))
  onDbWrite(dropForData)
}

async function dataVersion(): Promise<unknown> {
  const [row] = await select<{ data_version: unknown }>('PRAGMA data_version')
  return row?.data_version
}

/**
 * The set held under `key`, or `load`'s answer, held when nothing dropped the
 * sets while it was read. With `needsKey` the set holds decrypted texts: a
 * locked vault drops every set before anything is answered. With `handOn`,
 * `load` is given what a change of the data dropped of the set since it was
 * last read (the value it answered then), if anything.
 */
export async function searchSet<T>(
  key: string,
  needsKey: boolean,
  load: (dropped: T | undefined) => Promise<T>,
  handOn = false,
): Promise<T> {
  watch()
  const started = generation
  const [version, unlocked] = await Promise.all([dataVersion(), needsKey ? vault.isVaultUnlocked() : true])
  if (!unlocked) dropSearchSets()
  const current = held.get(key)
  if (current && current.version === version && started === generation) return current.value as Promise<T>
  // Read again after a drop, or after another connection's commit.
  let before: T | undefined
  if (handOn) before = (current?.read && started === generation ? current.read.value : dropped.get(key)) as T | undefined
  dropped.delete(key)
  const value = load(before)
  const entry: Held = { version, value, handsOn: handOn }
  if (started === generation) held.set(key, entry)
  // A failed read is never kept; neither is one that a drop overtook.
  value.then(
    (read) => {
      if (started !== generation && held.get(key) === entry) held.delete(key)
      else entry.read = { value: read }
    },
    () => {
      if (held.get(key) === entry) held.delete(key)
    },
  )
  return value
}

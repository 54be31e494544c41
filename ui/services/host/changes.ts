// The host commands after which what the page read from the database or
// decrypted with the key slot may no longer hold: a statement, the database
// closed or loaded, a sync pass, a snapshot import, a restore, and every
// change of the key slot, the lock first. The data-access service drops what
// it holds when one of them is sent and again when it has settled.
import { watchCommands } from '../ipc'
import type { HostCommandName } from './index'

// The key slot's: after one of these no text decrypted before may be kept.
const KEY_SLOT: ReadonlySet<HostCommandName> = new Set<HostCommandName>([
  'lock_vault',
  'set_encryption_key',
  'derive_and_set_encryption_key',
])

const CHANGING: ReadonlySet<HostCommandName> = new Set<HostCommandName>([
  'plugin:sql|execute',
  'plugin:sql|load',
  'plugin:sql|close',
  'sync_now',
  'sync_import_snapshot',
  'cloud_stage_restore',
  'cloud_finish_restore',
  ...KEY_SLOT,
])

/** What a change may have changed: the stored data only, or the key slot too. */
export type Change = 'data' | 'key'

/**
 * Calls `handler` whenever such a command is sent or settles, and when the
 * host itself is replaced (told as a change of the key slot, since nothing
 * is known of the new host's); answers the function that ends the watch.
 */
export function watchChanges(handler: (change: Change) => void): () => void {
  return watchCommands((command) => {
    if (command === null) return handler('key')
    if (!CHANGING.has(command as HostCommandName)) return
    const change: Change = KEY_SLOT.has(command as HostCommandName) ? 'key' : 'data'
    handler(change)
    return () => handler(change)
  })
}

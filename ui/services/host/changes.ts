// The host commands after which what the page read from the database or
// decrypted with the key slot may no longer hold: a statement, the database
// closed or loaded, a sync pass, a snapshot import, a restore, and every
// change of the key slot, the lock first. The data-access service drops what
// it holds when one of them is sent and again when it has settled.
import { watchCommands } from '../ipc'
import type { HostCommandName } from './index'

const CHANGING: ReadonlySet<HostCommandName> = new Set<HostCommandName>([
  'plugin:sql|execute',
  'plugin:sql|load',
  'plugin:sql|close',
  'lock_vault',
  'set_encryption_key',
  'derive_and_set_encryption_key',
  'sync_now',
  'sync_import_snapshot',
  'cloud_stage_restore',
  'cloud_finish_restore',
])

/**
 * Calls `handler` whenever such a command is sent or settles, and when the
 * host itself is replaced; answers the function that ends the watch.
 */
export function watchChanges(handler: () => void): () => void {
  return watchCommands((command) => {
    if (command === null) return handler()
    if (!CHANGING.has(command as HostCommandName)) return
    handler()
    return handler
  })
}

// One typed function per host command, grouped as the host groups them: the
// application's vault, sync and cloud commands, the plug-ins (sql, store, fs,
// dialog, biometry, the secret vault) and the shell's window and app queries.
// Everything in the interface reaches the host through these; only they use
// the IPC module.
import type { HandlersOf } from './call'
import type { AppCommands } from './app'
import type { BiometryCommands } from './biometry'
import type { CloudCommands } from './cloud'
import type { DialogCommands } from './dialog'
import type { FsCommands } from './fs'
import type { SecretVaultCommands } from './secretVault'
import type { SqlCommands } from './sql'
import type { StoreCommands } from './store'
import type { SyncCommands } from './sync'
import type { VaultCommands } from './vault'
import type { WindowCommands } from './window'

export * as app from './app'
export * as biometry from './biometry'
export * as cloud from './cloud'
export * as dialog from './dialog'
export * as fs from './fs'
export * as secretVault from './secretVault'
export * as sql from './sql'
export * as store from './store'
export * as sync from './sync'
export * as vault from './vault'
export * as window from './window'
export { watchChanges } from './changes'

/** Every command the interface sends, by name. */
export type HostCommands = AppCommands &
  BiometryCommands &
  CloudCommands &
  DialogCommands &
  FsCommands &
  SecretVaultCommands &
  SqlCommands &
  StoreCommands &
  SyncCommands &
  VaultCommands &
  WindowCommands

export type HostCommandName = keyof HostCommands & string

/** What a test fake answers for each command it stands in for. */
export type HostHandlers = HandlersOf<HostCommands>

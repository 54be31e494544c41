// The vault files that hold the user's password: snapshot files of the host's
// secret-vault plug-in, each with the client "auth" and the record
// "user_password". The only module that knows the plug-in's commands.
//
// A vault file is never deleted to be rewritten: the new content is sealed
// into a staging file beside it and renamed over the old file, so there is no
// moment without a vault file on disk, and a crash leaves the old file or the
// new one.
import { invoke } from './ipc'

export type VaultFileName = 'vault-password.hold' | 'vault-biometric.hold'

export const PASSWORD_VAULT: VaultFileName = 'vault-password.hold'
export const BIOMETRIC_VAULT: VaultFileName = 'vault-biometric.hold'

const CLIENT = 'auth'
const PASSWORD_RECORD = 'user_password'
const STAGING_SUFFIX = '.new'

/** An opened snapshot file with its "auth" client usable. */
export interface OpenVault {
  path: string
}

/** The absolute path of a file in the application data directory. */
export async function appDataPath(fileName: string): Promise<string> {
  const dir = await invoke<string>('plugin:path|resolve_directory', { directory: 'appData' })
  return `${dir.replace(/\/+$/, '')}/${fileName}`
}

/**
 * Opens the snapshot file at `path` with `snapshotPassword` and makes the
 * client "auth" usable, creating it when the file has none. A missing file
 * opens empty (nothing is written until a save); a file the password does not
 * open rejects with the plug-in's text.
 */
async function openVaultAt(path: string, snapshotPassword: string): Promise<OpenVault> {
  await invoke('plugin:vault|initialize', { path, password: snapshotPassword })
  try {
    await invoke('plugin:vault|load_client', { path, client: CLIENT })
  } catch {
    await invoke('plugin:vault|create_client', { path, client: CLIENT })
  }
  return { path }
}

export async function openVault(snapshotPassword: string, fileName: VaultFileName): Promise<OpenVault> {
  return openVaultAt(await appDataPath(fileName), snapshotPassword)
}

/** Whether every character fits one byte (U+0000 to U+00FF), as the record stores it. */
export function isPasswordStorable(password: string): boolean {
  for (let i = 0; i < password.length; i += 1) {
    if (password.charCodeAt(i) > 0xff) return false
  }
  return true
}

/** Writes "user_password" (one byte per character) and saves the snapshot to its file. */
export async function storePasswordInVault(vault: OpenVault, password: string): Promise<void> {
  if (!isPasswordStorable(password)) throw 'Password contains characters that cannot be stored'
  const value = Array.from(password, (char) => char.charCodeAt(0))
  await invoke('plugin:vault|save_store_record', { path: vault.path, client: CLIENT, key: PASSWORD_RECORD, value })
  await invoke('plugin:vault|save', { path: vault.path })
}

/** The stored password; rejects with "Password not found in vault" when the record is absent. */
export async function readPasswordFromVault(vault: OpenVault): Promise<string> {
  const bytes = await invoke<number[] | null>('plugin:vault|get_store_record', {
    path: vault.path,
    client: CLIENT,
    key: PASSWORD_RECORD,
  })
  if (bytes === null || bytes === undefined) throw 'Password not found in vault'
  let password = ''
  for (const byte of bytes) password += String.fromCharCode(byte)
  return password
}

/**
 * Replaces the vault file with one that holds only `password`, keyed by
 * `snapshotPassword`. The old file, whatever its key, stays in place until the
 * sealed new one is renamed over it.
 */
export async function writeVault(fileName: VaultFileName, snapshotPassword: string, password: string): Promise<void> {
  const path = await appDataPath(fileName)
  const staging = path + STAGING_SUFFIX
  // A staging file left by an interrupted write may be keyed differently and
  // would not open; it holds nothing anyone relies on.
  if (await invoke<boolean>('plugin:fs|exists', { path: staging })) {
    await invoke('plugin:fs|remove', { path: staging })
  }
  const vault = await openVaultAt(staging, snapshotPassword)
  await storePasswordInVault(vault, password)
  await invoke('plugin:fs|rename', { oldPath: staging, newPath: path })
}

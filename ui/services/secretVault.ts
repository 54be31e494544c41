// The vault files that hold the user's password: snapshot files of the host's
// secret-vault plug-in, each with the client "auth" and the record
// "user_password".
//
// A vault file is never deleted to be rewritten: the new content is sealed
// into a staging file beside it and renamed over the old file, so there is no
// moment without a vault file on disk, and a crash leaves the old file or the
// new one.
import { app, fs, secretVault } from './host'
import type { VaultFileName as HostVaultFileName } from './host/vault'
import { isPasswordStorable } from '../utils/passwordRules'

/** The two vault files this module writes; the legacy "vault.hold" is only ever removed. */
export type VaultFileName = Exclude<HostVaultFileName, 'vault.hold'>
/** The two files that record a change of password while it runs (see composables/keyChange.ts). */
export type KeyChangeFileName = 'key-change-from.hold' | 'key-change-to.hold'
export type SnapshotFileName = VaultFileName | KeyChangeFileName

export const PASSWORD_VAULT: VaultFileName = 'vault-password.hold'
export const BIOMETRIC_VAULT: VaultFileName = 'vault-biometric.hold'

const CLIENT = 'auth'
const PASSWORD_RECORD = 'user_password'
const STAGING_SUFFIX = '.new'
/**
 * What a write killed half-way leaves in the data folder: the staging files
 * of the snapshot files, and the hidden temporary files of the host's
 * crash-safe writer (".<name>.tmp-<hex>", ".<name>.<n>.<n>.tmp").
 */
const LEFT_BY_INTERRUPTED_WRITE = /^(vault-password|vault-biometric|key-change-from|key-change-to)\.hold\.new$|^\..+\.tmp(-[0-9a-f]+)?$/

/** An opened snapshot file with its "auth" client usable. */
export interface OpenVault {
  path: string
}

async function appDataDir(): Promise<string> {
  const dir = await app.resolveDirectory('appData')
  return dir.replace(/\/+$/, '')
}

/** The absolute path of a file in the application data directory. */
export async function appDataPath(fileName: string): Promise<string> {
  return `${await appDataDir()}/${fileName}`
}

/**
 * Opens the snapshot file at `path` with `snapshotPassword` and makes the
 * client "auth" usable, creating it when the file has none. A missing file
 * opens empty (nothing is written until a save); a file the password does not
 * open rejects with the plug-in's text.
 */
async function openVaultAt(path: string, snapshotPassword: string): Promise<OpenVault> {
  await secretVault.initialize(path, snapshotPassword)
  try {
    await secretVault.loadClient(path, CLIENT)
  } catch {
    await secretVault.createClient(path, CLIENT)
  }
  return { path }
}

export async function openVault(snapshotPassword: string, fileName: SnapshotFileName): Promise<OpenVault> {
  return openVaultAt(await appDataPath(fileName), snapshotPassword)
}

/** Writes each text record (one byte per character) and saves the snapshot to its file. */
async function storeRecords(vault: OpenVault, records: Record<string, string>): Promise<void> {
  for (const [key, text] of Object.entries(records)) {
    if (!isPasswordStorable(text)) throw 'Password contains characters that cannot be stored'
    const value = Array.from(text, (char) => char.charCodeAt(0))
    await secretVault.saveStoreRecord(vault.path, CLIENT, key, value)
  }
  await secretVault.save(vault.path)
}

/** Writes "user_password" (one byte per character) and saves the snapshot to its file. */
export function storePasswordInVault(vault: OpenVault, password: string): Promise<void> {
  return storeRecords(vault, { [PASSWORD_RECORD]: password })
}

/** A text record of the vault, or null when it is absent. */
export async function readRecord(vault: OpenVault, key: string): Promise<string | null> {
  const bytes = await secretVault.getStoreRecord(vault.path, CLIENT, key)
  if (bytes === null || bytes === undefined) return null
  let text = ''
  for (const byte of bytes) text += String.fromCharCode(byte)
  return text
}

/** The stored password; rejects with "Password not found in vault" when the record is absent. */
export async function readPasswordFromVault(vault: OpenVault): Promise<string> {
  const password = await readRecord(vault, PASSWORD_RECORD)
  if (password === null) throw 'Password not found in vault'
  return password
}

/**
 * Replaces the snapshot file with one that holds only `records`, keyed by
 * `snapshotPassword`. The old file, whatever its key, stays in place until the
 * sealed new one is renamed over it.
 */
export async function writeSnapshotFile(
  fileName: SnapshotFileName,
  snapshotPassword: string,
  records: Record<string, string>,
): Promise<void> {
  const path = await appDataPath(fileName)
  const staging = path + STAGING_SUFFIX
  // A staging file left by an interrupted write may be keyed differently and
  // would not open; it holds nothing anyone relies on.
  await removeFile(staging)
  const vault = await openVaultAt(staging, snapshotPassword)
  await storeRecords(vault, records)
  await fs.rename(staging, path)
}

/** Replaces the vault file with one that holds only `password`, keyed by `snapshotPassword`. */
export function writeVault(fileName: VaultFileName, snapshotPassword: string, password: string): Promise<void> {
  return writeSnapshotFile(fileName, snapshotPassword, { [PASSWORD_RECORD]: password })
}

export async function fileExists(fileName: string): Promise<boolean> {
  return fs.exists(await appDataPath(fileName))
}

/** Removes a file of the application data directory when it is there. */
export async function removeFile(fileNameOrPath: string): Promise<void> {
  const path = fileNameOrPath.startsWith('/') ? fileNameOrPath : await appDataPath(fileNameOrPath)
  if (await fs.exists(path)) await fs.remove(path)
}

/** Removes what writes killed half-way left in the data folder; nothing there relies on it. */
export async function removeInterruptedWrites(): Promise<void> {
  const dir = await appDataDir()
  const entries = await fs.readDir(dir)
  for (const entry of entries) {
    if (entry.isFile && LEFT_BY_INTERRUPTED_WRITE.test(entry.name)) {
      await fs.remove(`${dir}/${entry.name}`)
    }
  }
}

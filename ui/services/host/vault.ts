// The host's key and vault-file commands: the data-encryption key slot, field
// encryption, the vault files' existence and removal, the legacy key file and
// the machine-bound password of the Windows Hello vault file.
import { callerOf, type Command, type NoArgs } from './call'

/** The vault files the host knows by name; any other name is refused. */
export type VaultFileName = 'vault.hold' | 'vault-biometric.hold' | 'vault-password.hold'

export type VaultCommands = {
  vault_exists: Command<NoArgs, boolean>
  vault_file_exists: Command<{ filename: VaultFileName }, boolean>
  delete_vault_file: Command<{ filename: VaultFileName }, null>
  old_key_exists: Command<NoArgs, boolean>
  read_old_key: Command<NoArgs, string>
  delete_old_key: Command<NoArgs, null>
  derive_and_set_encryption_key: Command<{ password: string }, null>
  set_encryption_key: Command<{ keyBase64: string }, null>
  generate_encryption_key: Command<NoArgs, string>
  get_biometric_vault_password: Command<NoArgs, string>
  is_vault_unlocked: Command<NoArgs, boolean>
  lock_vault: Command<NoArgs, null>
  encrypt_data: Command<{ plaintext: string }, string>
  decrypt_data: Command<{ ciphertext: string }, string>
}

const call = callerOf<VaultCommands>()

/** Whether any of the three vault files exists. */
export const vaultExists = () => call('vault_exists')
export const vaultFileExists = (filename: VaultFileName) => call('vault_file_exists', { filename })
/** Removes the file when it exists; a missing file is no failure. */
export const deleteVaultFile = (filename: VaultFileName) => call('delete_vault_file', { filename })

/** Whether the legacy key file ".encryption_key" exists. */
export const oldKeyExists = () => call('old_key_exists')
/** The legacy key as Base64 (32 bytes). */
export const readOldKey = () => call('read_old_key')
export const deleteOldKey = () => call('delete_old_key')

/** Derives the data-encryption key from the password and puts it in the slot. */
export const deriveAndSetEncryptionKey = (password: string) => call('derive_and_set_encryption_key', { password })
/** Puts a raw 32-byte key, given as Base64, in the slot. */
export const setEncryptionKey = (keyBase64: string) => call('set_encryption_key', { keyBase64 })
/** A fresh random key as Base64; the slot is not touched. */
export const generateEncryptionKey = () => call('generate_encryption_key')
/** The password that keys "vault-biometric.hold" on this machine. */
export const getBiometricVaultPassword = () => call('get_biometric_vault_password')
export const isVaultUnlocked = () => call('is_vault_unlocked')
/** Wipes the key from the slot. */
export const lockVault = () => call('lock_vault')

/** Encrypts one text under the slot's key; rejects "Vault is locked" without one. */
export const encryptData = (plaintext: string) => call('encrypt_data', { plaintext })
export const decryptData = (ciphertext: string) => call('decrypt_data', { ciphertext })

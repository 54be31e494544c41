// The vault-file steps the unlock and the method changes share: verifying a
// password against "vault-password.hold", reading the Windows Hello file
// (only ever after a successful verification), writing it, and moving stored
// values back after a failed change.
import { vault } from '../../services/host'
import { BIOMETRIC_VAULT, PASSWORD_VAULT, openVault, readPasswordFromVault, writeVault } from '../../services/secretVault'
import { earlierBiometricKeying } from './authState'
import { reencryptStoredValues, type KeySource } from './reencryptStoredValues'

export const UNSTORABLE_PASSWORD = 'Password contains characters that cannot be stored'

/** True when "vault-password.hold" opens with the password and holds a password. */
export async function verifyPassword(password: string): Promise<boolean> {
  try {
    await readPasswordFromVault(await openVault(password, PASSWORD_VAULT))
    return true
  } catch {
    return false
  }
}

/**
 * The password stored for Windows Hello. Call only after a successful Windows
 * Hello verification. A file of the earlier keying is read with the
 * installation setting and rewritten under the machine-bound password.
 */
export async function openWindowsHelloVault(): Promise<string> {
  const machinePassword = await vault.getBiometricVaultPassword()
  try {
    return await readPasswordFromVault(await openVault(machinePassword, BIOMETRIC_VAULT))
  } catch (failure) {
    const earlier = await earlierBiometricKeying()
    if (earlier === '') throw failure
    let password: string
    try {
      password = await readPasswordFromVault(await openVault(earlier, BIOMETRIC_VAULT))
    } catch {
      throw failure
    }
    try {
      await writeVault(BIOMETRIC_VAULT, machinePassword, password)
    } catch (error) {
      // Still readable under the earlier keying next time; the unlock goes on.
      console.error('Failed to rewrite the Windows Hello vault:', error)
    }
    return password
  }
}

export async function writeBiometricVault(password: string): Promise<void> {
  const machinePassword = await vault.getBiometricVaultPassword()
  await writeVault(BIOMETRIC_VAULT, machinePassword, password)
}

/** Moves the stored values back after a completed pass; a failure is only logged. */
export async function runPassBack(target: KeySource, previous: KeySource): Promise<void> {
  try {
    await reencryptStoredValues(previous, target)
  } catch (error) {
    console.error('Failed to move stored values back to the previous key:', error)
  }
}

export async function lockQuietly(): Promise<void> {
  try {
    await vault.lockVault()
  } catch (error) {
    console.error('Failed to lock the vault:', error)
  }
}

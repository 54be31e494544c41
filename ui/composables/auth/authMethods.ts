// Changing the unlock methods and the password. Each answers an `AuthResult`
// with a fixed English error text and logs its failure; a failure after
// stored values moved to a new key moves them back and rewrites the vault
// files so that they keep naming the password whose key fits the data. A
// change of key is recorded while it runs, so that the program being killed
// in the middle is mended at the next unlock (keyChange.ts).
import { vault } from '../../services/host'
import { BIOMETRIC_VAULT, PASSWORD_VAULT, writeVault } from '../../services/secretVault'
import { isPasswordStorable } from '../../utils/passwordRules'
import {
  authenticateWithBiometry,
  checkBiometryAvailable,
  enabledAuthModes,
  errorText,
  saveAuthSettings,
  type AuthMode,
  type AuthResult,
} from './authState'
import { isPasswordLongEnough } from '../../utils/passwordRules'
import { UNSTORABLE_PASSWORD, openWindowsHelloVault, verifyPassword, writeBiometricVault } from './authVault'
import { UNFINISHED_CHANGE, beginKeyChange, keyChangePending, rollKeyChange, type KeyChange } from './keyChange'
import { installKey, readStoredValues } from './reencryptStoredValues'

export async function enableAuthMode(mode: AuthMode, password?: string | null): Promise<AuthResult> {
  if (enabledAuthModes.value.includes(mode)) return { success: true }
  try {
    if (mode === 'biometric') {
      const status = await checkBiometryAvailable()
      if (!status.isAvailable) throw 'Biometric not available on this device'
      if (!(await authenticateWithBiometry('Verify biometric to enable'))) throw 'Biometric verification failed'
    } else if (!isPasswordLongEnough(password)) {
      throw 'Password must be at least 6 characters'
    }
    const primary = enabledAuthModes.value[0]
    if (!primary) throw 'No existing vault to get password from'
    if (!(await vault.isVaultUnlocked())) throw 'Vault must be unlocked to enable new auth mode'

    let stored: string
    if (primary === 'biometric') {
      // Enabling the password reads the stored password from the Windows
      // Hello file, which opens only for a verified user.
      if (mode === 'password') {
        const status = await checkBiometryAvailable()
        if (!status.isAvailable) throw 'Biometric not available on this device'
        if (!(await authenticateWithBiometry('Verify biometric to enable'))) throw 'Biometric verification failed'
      }
      stored = await openWindowsHelloVault()
    } else {
      if (!password) throw 'Current password required'
      if (!(await verifyPassword(password))) throw 'Current password is incorrect'
      stored = password
    }

    if (mode === 'biometric') await writeBiometricVault(stored)
    else await enablePassword(password as string, stored)

    await saveAuthSettings([...enabledAuthModes.value, mode])
    return { success: true }
  } catch (error) {
    console.error('Failed to enable auth mode:', error)
    return { success: false, error: errorText(error) }
  }
}

/** Makes `newPassword` the password; the values move to its key when it differs from `stored`. */
async function enablePassword(newPassword: string, stored: string): Promise<void> {
  if (!isPasswordStorable(newPassword)) throw UNSTORABLE_PASSWORD
  const biometric = enabledAuthModes.value.includes('biometric')
  if (newPassword === stored) {
    await writeVault(PASSWORD_VAULT, newPassword, newPassword)
    if (biometric) await writeBiometricVault(newPassword)
    await installKey({ password: newPassword })
    return
  }
  await changeKey({ from: stored, to: newPassword }, { writePasswordVault: true, biometric })
}

/**
 * Moves the stored values and the vault files from `change.from` to
 * `change.to`, recorded so that a crash at any moment leaves both passwords
 * working (see keyChange.ts). The values are read under the old key before
 * anything is written, so a value that does not open fails the change with
 * nothing touched. A failure later moves everything back to the old password
 * and rejects with it. Leaves the new key in the slot.
 */
async function changeKey(change: KeyChange, options: { writePasswordVault?: boolean; biometric?: boolean }): Promise<void> {
  // Its record holds the only way to the other key; it must not be replaced.
  if (await keyChangePending()) throw UNFINISHED_CHANGE
  await installKey({ password: change.from })
  const values = await readStoredValues()
  await beginKeyChange(change)
  try {
    await rollKeyChange(change, change.to, { ...options, values })
  } catch (error) {
    try {
      await rollKeyChange(change, change.from, options)
    } catch (undoError) {
      console.error('Failed to move stored values back to the previous key:', undoError)
    }
    throw error
  }
}

export async function disableAuthMode(mode: AuthMode): Promise<AuthResult> {
  try {
    if (mode === 'password') throw 'Password authentication cannot be disabled'
    if (!enabledAuthModes.value.includes(mode)) return { success: true }
    const remaining = enabledAuthModes.value.filter((m) => m !== mode)
    if (remaining.length === 0) throw 'At least one authentication method must remain enabled'
    if (!(await authenticateWithBiometry('Verify to disable biometric'))) throw 'Biometric verification failed'
    await vault.deleteVaultFile(BIOMETRIC_VAULT)
    await saveAuthSettings(remaining)
    return { success: true }
  } catch (error) {
    console.error('Failed to disable auth mode:', error)
    return { success: false, error: errorText(error) }
  }
}

export async function changePassword(currentPassword: string, newPassword: string): Promise<AuthResult> {
  try {
    if (!enabledAuthModes.value.includes('password')) throw 'Password authentication is not enabled'
    if (!isPasswordLongEnough(newPassword)) throw 'New password must be at least 6 characters'
    if (!(await verifyPassword(currentPassword))) throw 'Current password is incorrect'
    if (!isPasswordStorable(newPassword)) throw UNSTORABLE_PASSWORD

    const biometric = enabledAuthModes.value.includes('biometric')
    if (newPassword !== currentPassword) {
      await changeKey({ from: currentPassword, to: newPassword }, { biometric })
    } else {
      await writeVault(PASSWORD_VAULT, newPassword, newPassword)
      if (biometric) await writeBiometricVault(newPassword)
      await installKey({ password: newPassword })
    }
    return { success: true }
  } catch (error) {
    console.error('Failed to change password:', error)
    return { success: false, error: errorText(error) }
  }
}

/** The host's key slot holds a key. Rejects with the host's text. */

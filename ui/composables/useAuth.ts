// The vault and login state shared by the whole interface: who is logged in,
// which unlock methods are enabled, and every step that changes the vault
// (set-up, unlock, login, enabling and disabling a method, password change,
// logout). Everything here is module state so that every caller sees the same
// values. Operations answer true/false or an `AuthResult` with a fixed English
// error text and log their failures; only the screens translate.
//
// The user's password lives only inside the two vault files (see
// services/secretVault.ts); the data-encryption key is derived from it at
// every unlock. The Windows Hello file is keyed by the host's machine-bound
// password and is opened only after a successful Windows Hello verification.
//
// The auth family in auth/ holds its parts: the state, the auth settings and
// the biometry calls in authState.ts (with the installation setting for the
// earlier Windows Hello keying), the shared vault-file steps in authVault.ts,
// the method and password changes in authMethods.ts, the record that makes a
// change of key survive a crash in keyChange.ts; this module is their public
// face.
import { vault } from '../services/host'
import type { VaultFileName } from '../services/host/vault'
import { getUser, isOnboardingCompleted, listUsers } from '../services/records'
import type { User } from '../utils/records'
import { BIOMETRIC_VAULT, PASSWORD_VAULT, writeVault } from '../services/secretVault'
import { isPasswordStorable } from '../utils/passwordRules'
import {
  AUTHENTICATED_STORAGE_KEY,
  USER_STORAGE_KEY,
  authenticateWithBiometry,
  biometryStatus,
  checkBiometryAvailable,
  currentUser,
  enabledAuthModes,
  getBiometryTypeName,
  loadAuthSettings,
  loadUnlockModes,
  saveAuthSettings,
  unlockAuthModes,
  verifyWithBiometry,
  type AuthMode,
  type SessionUser,
  type VaultStatus,
} from './auth/authState'
import {
  UNSTORABLE_PASSWORD,
  lockQuietly,
  openWindowsHelloVault,
  runPassBack,
  verifyPassword,
  writeBiometricVault,
} from './auth/authVault'
import { isPasswordLongEnough } from '../utils/passwordRules'
import { changePassword, disableAuthMode, enableAuthMode } from './auth/authMethods'
import { resolveKeyChange } from './auth/keyChange'
import { installKey, reencryptStoredValues, type KeySource } from './auth/reencryptStoredValues'
import { readStorage, removeStorage, writeStorage } from './auth/storage'

export {
  AUTHENTICATED_STORAGE_KEY,
  EARLIER_BIOMETRIC_KEYING_SETTING,
  USER_STORAGE_KEY,
  type AuthMode,
  type AuthResult,
  type BiometryStatus,
  type SessionUser,
  type VaultStatus,
} from './auth/authState'

const LEGACY_VAULT: VaultFileName = 'vault.hold'

// ---- vault status, set-up and unlock ----

/** Asks the host which vault files exist; rejects with the host's text when a command fails. */
async function checkVaultStatus(): Promise<VaultStatus> {
  // The three leave together, as one message to the host and back; the
  // answers are taken in order, so a failure is still the first command's.
  const exists = vault.vaultExists()
  const oldKeyExists = vault.oldKeyExists()
  const settings = loadAuthSettings()
  oldKeyExists.catch(() => undefined)
  const status = { exists: await exists, oldKeyExists: await oldKeyExists }
  await settings
  return status
}

async function setupVault(useBiometric: boolean, password: string | null | undefined): Promise<boolean> {
  if (!isPasswordLongEnough(password)) {
    console.error('Password is required for vault setup')
    return false
  }
  if (!isPasswordStorable(password)) {
    console.error('Failed to setup vault:', UNSTORABLE_PASSWORD)
    return false
  }
  if (useBiometric && !(await authenticateWithBiometry('Verify biometric for setup'))) return false

  const target: KeySource = { password }
  let legacy: KeySource | null = null
  let biometricWritten = false
  try {
    if (await vault.oldKeyExists()) {
      const keyBase64 = await vault.readOldKey()
      legacy = { keyBase64 }
      await installKey(legacy)
      await reencryptStoredValues(target, legacy)
    } else {
      await installKey(target)
    }
    const modes: AuthMode[] = useBiometric ? ['biometric', 'password'] : ['password']
    try {
      if (useBiometric) {
        await writeBiometricVault(password)
        biometricWritten = true
      }
      await writeVault(PASSWORD_VAULT, password, password)
    } catch (error) {
      // The legacy key file is still on disk: step back to it.
      if (legacy) await runPassBack(target, legacy)
      throw error
    }
    if (await vault.oldKeyExists()) await vault.deleteOldKey()
    if (await vault.vaultFileExists(LEGACY_VAULT)) await vault.deleteVaultFile(LEGACY_VAULT)
    await saveAuthSettings(modes)
    return true
  } catch (error) {
    console.error('Failed to setup vault:', error)
    // A half-made vault would make the next attempt look like an existing,
    // unlocked one; the failed set-up leaves neither its file nor its key.
    if (biometricWritten) {
      await vault.deleteVaultFile(BIOMETRIC_VAULT).catch(() => undefined)
    }
    await lockQuietly()
    return false
  }
}

/** The Windows Hello unlock proper; the caller has verified the user. */
async function unlockWithWindowsHello(): Promise<boolean> {
  try {
    const password = await openWindowsHelloVault()
    await resolveKeyChange(password)
    await installKey({ password })
    return true
  } catch (error) {
    console.error('Failed to unlock vault:', error)
    return false
  }
}

/**
 * Unlocks with the password, or with Windows Hello after its own
 * verification. A failed unlock never changes the key slot.
 */
async function unlockVault(mode: AuthMode, password?: string | null): Promise<boolean> {
  if (mode === 'biometric') {
    if (!(await verifyWithBiometry('Authenticate to access your data'))) return false
    return unlockWithWindowsHello()
  }
  if (!password) {
    console.error('Password required for password mode unlock')
    return false
  }
  try {
    // A password of an interrupted change unlocks even where the vault file
    // names the other one: the change is rolled to it first.
    if (!(await resolveKeyChange(password)) && !(await verifyPassword(password))) {
      console.error('Failed to unlock vault:', 'Invalid password')
      return false
    }
    await installKey({ password })
    return true
  } catch (error) {
    console.error('Failed to unlock vault:', error)
    return false
  }
}

// ---- login and logout ----

/** Forgets the login in memory and in local storage; the key slot is left alone. */
function clearLoginState(): void {
  currentUser.value = null
  removeStorage(USER_STORAGE_KEY)
  removeStorage(AUTHENTICATED_STORAGE_KEY)
}

/**
 * The user stored under "user", or null when it is absent or not a user
 * record (not JSON, or JSON without an object).
 */
function readStoredUser(): SessionUser | null {
  const text = readStorage(USER_STORAGE_KEY)
  if (text === null) return null
  try {
    const value: unknown = JSON.parse(text)
    return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as SessionUser) : null
  } catch {
    return null
  }
}

/** Marks `user` as logged in, in memory and in local storage. */
function storeLogin(user: SessionUser): void {
  currentUser.value = user
  writeStorage(USER_STORAGE_KEY, JSON.stringify(user))
  writeStorage(AUTHENTICATED_STORAGE_KEY, 'true')
}

async function login(userId?: number | null, password?: string | null, mode?: AuthMode | null): Promise<boolean> {
  const offered = await loadUnlockModes()
  const method: AuthMode = mode ?? enabledAuthModes.value[0] ?? 'biometric'
  if (!offered.includes(method)) {
    console.error('Chosen auth mode is not enabled')
    return false
  }

  if (method === 'biometric') {
    const status = await checkBiometryAvailable()
    if (!status.isAvailable) return false
    const name = getBiometryTypeName(status.biometryType)
    if (!(await authenticateWithBiometry(`Use ${name} to unlock`))) return false
    if (!(await unlockWithWindowsHello())) return false
  } else if (!password || !(await unlockVault('password', password))) {
    return false
  }

  // The key is in the slot now; a login that cannot name its user takes it out again.
  try {
    if (userId !== undefined && userId !== null) {
      const row = await getUser(userId)
      if (row) {
        storeLogin(row)
        return true
      }
    }
    const stored = readStoredUser()
    if (stored) {
      currentUser.value = stored
      return true
    }
  } catch (error) {
    console.error('Failed to read the user at login:', error)
  }
  await lockQuietly()
  return false
}

/** Empties the key slot, then the login state. When lock_vault fails nothing else changes. */
async function logout(): Promise<void> {
  await vault.lockVault()
  clearLoginState()
}

function isVaultUnlocked(): Promise<boolean> {
  return vault.isVaultUnlocked()
}

function getUsers(): Promise<User[]> {
  return listUsers()
}

export function useAuth() {
  return {
    currentUser,
    biometryStatus,
    enabledAuthModes,
    unlockAuthModes,
    loadAuthSettings,
    loadUnlockModes,
    checkBiometryAvailable,
    getBiometryTypeName,
    authenticateWithBiometry,
    checkVaultStatus,
    setupVault,
    unlockVault,
    login,
    logout,
    enableAuthMode,
    disableAuthMode,
    changePassword,
    getUsers,
    isOnboardingCompleted,
    isVaultUnlocked,
    clearLoginState,
    readStoredUser,
    storeLogin,
  }
}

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
// Installation setting "earlier_biometric_vault_password" in "settings.json":
// the fixed snapshot password under which earlier installations wrote
// "vault-biometric.hold". Empty (absent) by default and never written by the
// program; when an installer supplies it, such a file is opened once with it
// and rewritten at once under the machine-bound password.
import { ref } from 'vue'
import { invoke } from '../services/ipc'
import { loadStore } from '../services/store'
import { getUser, listUsers, type User } from '../services/database'
import {
  BIOMETRIC_VAULT,
  PASSWORD_VAULT,
  isPasswordStorable,
  openVault,
  readPasswordFromVault,
  writeVault,
} from '../services/secretVault'
import { installKey, reencryptStoredValues, type KeySource } from './reencryptStoredValues'
import { readStorage, removeStorage, writeStorage } from './storage'

export type AuthMode = 'biometric' | 'password'

/** The logged-in user: the users row, or only `id` and `name` after onboarding. */
export type SessionUser = Pick<User, 'id' | 'name'> & Partial<User>

export interface VaultStatus {
  /** Any vault file is present. */
  exists: boolean
  /** The legacy key file ".encryption_key" is present. */
  oldKeyExists: boolean
}

export interface BiometryStatus {
  isAvailable: boolean
  /** 0 none, 1 automatic (Windows Hello), 2 Touch ID, 3 Face ID, 4 iris. */
  biometryType: number
}

export interface AuthResult {
  success: boolean
  error?: string
}

export const USER_STORAGE_KEY = 'user'
export const AUTHENTICATED_STORAGE_KEY = 'isAuthenticated'
const SETTINGS_FILE = 'settings.json'
export const EARLIER_BIOMETRIC_KEYING_SETTING = 'earlier_biometric_vault_password'
const LEGACY_VAULT = 'vault.hold'
const MIN_PASSWORD_LENGTH = 6
const UNSTORABLE_PASSWORD = 'Password contains characters that cannot be stored'

const currentUser = ref<SessionUser | null>(null)
const biometryStatus = ref<BiometryStatus | null>(null)
const enabledAuthModes = ref<AuthMode[]>([])
/**
 * The methods the unlock screen offers: the enabled ones, plus the password
 * whenever "vault-password.hold" exists, so that settings naming only Windows
 * Hello never lock out a machine that cannot use it.
 */
const unlockAuthModes = ref<AuthMode[]>([])

function isAuthMode(value: unknown): value is AuthMode {
  return value === 'biometric' || value === 'password'
}

function errorText(error: unknown): string {
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message
  return String(error)
}

// ---- auth settings ----

/** Refreshes `enabledAuthModes` from "settings.json"; a failure is logged and changes nothing. */
async function loadAuthSettings(): Promise<void> {
  try {
    const store = await loadStore(SETTINGS_FILE)
    const modes = await store.get<unknown>('enabled_auth_modes')
    if (Array.isArray(modes)) {
      const valid = modes.filter(isAuthMode).filter((mode, i, all) => all.indexOf(mode) === i)
      if (valid.length > 0) {
        enabledAuthModes.value = valid
        return
      }
    }
    const single = await store.get<unknown>('vault_auth_mode')
    enabledAuthModes.value = isAuthMode(single) ? [single] : ['biometric']
  } catch (error) {
    console.error('Failed to load auth settings:', error)
  }
}

/** Stores the methods (primary first); a store failure is logged, never reported. */
async function saveAuthSettings(modes: AuthMode[]): Promise<void> {
  try {
    const store = await loadStore(SETTINGS_FILE)
    await store.set('enabled_auth_modes', modes)
    await store.set('vault_initialized', true)
    await store.set('vault_auth_mode', modes[0])
  } catch (error) {
    console.error('Failed to save auth settings:', error)
  }
  enabledAuthModes.value = [...modes]
}

/** The installation's earlier Windows Hello keying, or '' when none is supplied. */
async function earlierBiometricKeying(): Promise<string> {
  try {
    const value = await (await loadStore(SETTINGS_FILE)).get<unknown>(EARLIER_BIOMETRIC_KEYING_SETTING)
    return typeof value === 'string' ? value : ''
  } catch {
    return ''
  }
}

/** Loads the settings and answers the methods the unlock screen offers (also kept in `unlockAuthModes`). */
async function loadUnlockModes(): Promise<AuthMode[]> {
  await loadAuthSettings()
  const modes = [...enabledAuthModes.value]
  if (!modes.includes('password')) {
    try {
      if (await invoke<boolean>('vault_file_exists', { filename: PASSWORD_VAULT })) modes.push('password')
    } catch (error) {
      console.error('Failed to check the password vault:', error)
    }
  }
  unlockAuthModes.value = modes
  return modes
}

// ---- biometry ----

async function checkBiometryAvailable(): Promise<BiometryStatus> {
  let status: BiometryStatus
  try {
    const answer = await invoke<{ isAvailable?: unknown; biometryType?: unknown }>('plugin:biometry|status')
    status = {
      isAvailable: answer?.isAvailable === true,
      biometryType: typeof answer?.biometryType === 'number' ? answer.biometryType : 0,
    }
  } catch (error) {
    console.error('Failed to check biometry status:', error)
    status = { isAvailable: false, biometryType: 0 }
  }
  biometryStatus.value = status
  return status
}

/** A Mac that is not an iPad, iPhone or iPod: its built-in sensor is Touch ID. */
function isDesktopMac(): boolean {
  const nav = globalThis.navigator
  if (!nav) return false
  const text = `${nav.userAgent ?? ''} ${nav.platform ?? ''}`
  return /Mac/i.test(text) && !/iPad|iPhone|iPod/i.test(text)
}

function getBiometryTypeName(type: number | null | undefined): string {
  switch (type) {
    case 1:
      return 'Windows Hello'
    case 2:
      return 'Touch ID'
    case 3:
      return isDesktopMac() ? 'Touch ID' : 'Face ID'
    case 4:
      return 'Iris'
    default:
      return 'Biometric'
  }
}

async function authenticateWithBiometry(reason = 'Authenticate to access your data'): Promise<boolean> {
  try {
    await invoke('plugin:biometry|authenticate', {
      reason,
      options: { allowDeviceCredential: true, cancelTitle: 'Cancel', fallbackTitle: 'Use Passcode' },
    })
    return true
  } catch (error) {
    console.error('Biometry authentication failed:', error)
    return false
  }
}

/** Status check and verification in one: true only for a verified user on a ready device. */
async function verifyWithBiometry(reason: string): Promise<boolean> {
  const status = await checkBiometryAvailable()
  return status.isAvailable && (await authenticateWithBiometry(reason))
}

// ---- vault files ----

/** True when "vault-password.hold" opens with the password and holds a password. */
async function verifyPassword(password: string): Promise<boolean> {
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
async function openWindowsHelloVault(): Promise<string> {
  const machinePassword = await invoke<string>('get_biometric_vault_password')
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

async function writeBiometricVault(password: string): Promise<void> {
  const machinePassword = await invoke<string>('get_biometric_vault_password')
  await writeVault(BIOMETRIC_VAULT, machinePassword, password)
}

/** Moves the stored values back after a completed pass; a failure is only logged. */
async function runPassBack(target: KeySource, previous: KeySource): Promise<void> {
  try {
    await reencryptStoredValues(previous, target)
  } catch (error) {
    console.error('Failed to move stored values back to the previous key:', error)
  }
}

async function lockQuietly(): Promise<void> {
  try {
    await invoke('lock_vault')
  } catch (error) {
    console.error('Failed to lock the vault:', error)
  }
}

// ---- vault status, set-up and unlock ----

/** Asks the host which vault files exist; rejects with the host's text when a command fails. */
async function checkVaultStatus(): Promise<VaultStatus> {
  const exists = await invoke<boolean>('vault_exists')
  const oldKeyExists = await invoke<boolean>('old_key_exists')
  await loadAuthSettings()
  return { exists, oldKeyExists }
}

async function setupVault(useBiometric: boolean, password: string | null | undefined): Promise<boolean> {
  if (!password || password.length < MIN_PASSWORD_LENGTH) {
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
    if (await invoke<boolean>('old_key_exists')) {
      const keyBase64 = await invoke<string>('read_old_key')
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
    if (await invoke<boolean>('old_key_exists')) await invoke('delete_old_key')
    if (await invoke<boolean>('vault_file_exists', { filename: LEGACY_VAULT })) {
      await invoke('delete_vault_file', { filename: LEGACY_VAULT })
    }
    await saveAuthSettings(modes)
    return true
  } catch (error) {
    console.error('Failed to setup vault:', error)
    // A half-made vault would make the next attempt look like an existing,
    // unlocked one; the failed set-up leaves neither its file nor its key.
    if (biometricWritten) {
      await invoke('delete_vault_file', { filename: BIOMETRIC_VAULT }).catch(() => undefined)
    }
    await lockQuietly()
    return false
  }
}

/** The Windows Hello unlock proper; the caller has verified the user. */
async function unlockWithWindowsHello(): Promise<boolean> {
  try {
    const password = await openWindowsHelloVault()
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
    if (!(await verifyPassword(password))) {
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
  await invoke('lock_vault')
  clearLoginState()
}

// ---- unlock methods and password ----

async function enableAuthMode(mode: AuthMode, password?: string | null): Promise<AuthResult> {
  if (enabledAuthModes.value.includes(mode)) return { success: true }
  try {
    if (mode === 'biometric') {
      const status = await checkBiometryAvailable()
      if (!status.isAvailable) throw 'Biometric not available on this device'
      if (!(await authenticateWithBiometry('Verify biometric to enable'))) throw 'Biometric verification failed'
    } else if (!password || password.length < MIN_PASSWORD_LENGTH) {
      throw 'Password must be at least 6 characters'
    }
    const primary = enabledAuthModes.value[0]
    if (!primary) throw 'No existing vault to get password from'
    if (!(await invoke<boolean>('is_vault_unlocked'))) throw 'Vault must be unlocked to enable new auth mode'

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
  const target: KeySource = { password: newPassword }
  const previous: KeySource = { password: stored }
  let moved = false
  let passwordVaultWritten = false
  try {
    if (newPassword !== stored) {
      await installKey(previous)
      await reencryptStoredValues(target, previous)
      moved = true
    }
    await writeVault(PASSWORD_VAULT, newPassword, newPassword)
    passwordVaultWritten = true
    if (enabledAuthModes.value.includes('biometric')) await writeBiometricVault(newPassword)
    await installKey(target)
  } catch (error) {
    if (moved) await runPassBack(target, previous)
    // The password file must not name a password whose key no longer fits the data.
    if (passwordVaultWritten) {
      await writeVault(PASSWORD_VAULT, stored, stored).catch((e) => console.error('Failed to restore vault:', e))
    }
    throw error
  }
}

async function disableAuthMode(mode: AuthMode): Promise<AuthResult> {
  try {
    if (mode === 'password') throw 'Password authentication cannot be disabled'
    if (!enabledAuthModes.value.includes(mode)) return { success: true }
    const remaining = enabledAuthModes.value.filter((m) => m !== mode)
    if (remaining.length === 0) throw 'At least one authentication method must remain enabled'
    if (!(await authenticateWithBiometry('Verify to disable biometric'))) throw 'Biometric verification failed'
    await invoke('delete_vault_file', { filename: BIOMETRIC_VAULT })
    await saveAuthSettings(remaining)
    return { success: true }
  } catch (error) {
    console.error('Failed to disable auth mode:', error)
    return { success: false, error: errorText(error) }
  }
}

async function changePassword(currentPassword: string, newPassword: string): Promise<AuthResult> {
  try {
    if (!enabledAuthModes.value.includes('password')) throw 'Password authentication is not enabled'
    if (!newPassword || newPassword.length < MIN_PASSWORD_LENGTH) throw 'New password must be at least 6 characters'
    if (!(await verifyPassword(currentPassword))) throw 'Current password is incorrect'
    if (!isPasswordStorable(newPassword)) throw UNSTORABLE_PASSWORD

    const target: KeySource = { password: newPassword }
    const previous: KeySource = { password: currentPassword }
    const withBiometric = enabledAuthModes.value.includes('biometric')
    let moved = false
    if (newPassword !== currentPassword) {
      await installKey(previous)
      await reencryptStoredValues(target, previous)
      moved = true
    }
    try {
      await writeVault(PASSWORD_VAULT, newPassword, newPassword)
      if (withBiometric) await writeBiometricVault(newPassword)
    } catch (error) {
      if (moved) await runPassBack(target, previous)
      try {
        await writeVault(PASSWORD_VAULT, currentPassword, currentPassword)
        if (withBiometric) await writeBiometricVault(currentPassword)
      } catch (restoreError) {
        console.error('Failed to restore vault:', restoreError)
      }
      throw error
    }
    await installKey(target)
    return { success: true }
  } catch (error) {
    console.error('Failed to change password:', error)
    return { success: false, error: errorText(error) }
  }
}

/** The host's key slot holds a key. Rejects with the host's text. */
function isVaultUnlocked(): Promise<boolean> {
  return invoke<boolean>('is_vault_unlocked')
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
    isVaultUnlocked,
    clearLoginState,
    readStoredUser,
    storeLogin,
  }
}

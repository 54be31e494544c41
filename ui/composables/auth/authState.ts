// The shared state of the vault and login (one instance for the whole
// interface), the auth settings in "settings.json" and the biometry plug-in.
// useAuth.ts is the public face; the other auth modules work on this state.
import { ref } from 'vue'
import { biometry, vault } from '../../services/host'
import { loadStore } from '../../services/store'
import { PASSWORD_VAULT } from '../../services/secretVault'
import type { User } from '../../utils/records'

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
/**
 * Installation setting in "settings.json": the fixed snapshot password under
 * which earlier installations wrote "vault-biometric.hold". Empty (absent) by
 * default and never written by the program; when an installer supplies it,
 * such a file is opened once with it and rewritten at once under the
 * machine-bound password.
 */
export const EARLIER_BIOMETRIC_KEYING_SETTING = 'earlier_biometric_vault_password'

export const currentUser = ref<SessionUser | null>(null)
export const biometryStatus = ref<BiometryStatus | null>(null)
export const enabledAuthModes = ref<AuthMode[]>([])
/**
 * The methods the unlock screen offers: the enabled ones, plus the password
 * whenever "vault-password.hold" exists, so that settings naming only Windows
 * Hello never lock out a machine that cannot use it.
 */
export const unlockAuthModes = ref<AuthMode[]>([])

function isAuthMode(value: unknown): value is AuthMode {
  return value === 'biometric' || value === 'password'
}

export function errorText(error: unknown): string {
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message
  return String(error)
}

// ---- auth settings ----

/** Refreshes `enabledAuthModes` from "settings.json"; a failure is logged and changes nothing. */
export async function loadAuthSettings(): Promise<void> {
  try {
    const store = await loadStore(SETTINGS_FILE)
    // Both keys in one round trip; the single method counts only without a valid list.
    const [modes, single] = await Promise.all([
      store.get<unknown>('enabled_auth_modes'),
      store.get<unknown>('vault_auth_mode'),
    ])
    if (Array.isArray(modes)) {
      const valid = modes.filter(isAuthMode).filter((mode, i, all) => all.indexOf(mode) === i)
      if (valid.length > 0) {
        enabledAuthModes.value = valid
        return
      }
    }
    enabledAuthModes.value = isAuthMode(single) ? [single] : ['biometric']
  } catch (error) {
    console.error('Failed to load auth settings:', error)
  }
}

/** Stores the methods (primary first); a store failure is logged, never reported. */
export async function saveAuthSettings(modes: AuthMode[]): Promise<void> {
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
export async function earlierBiometricKeying(): Promise<string> {
  try {
    const value = await (await loadStore(SETTINGS_FILE)).get<unknown>(EARLIER_BIOMETRIC_KEYING_SETTING)
    return typeof value === 'string' ? value : ''
  } catch {
    return ''
  }
}

/** Loads the settings and answers the methods the unlock screen offers (also kept in `unlockAuthModes`). */
export async function loadUnlockModes(): Promise<AuthMode[]> {
  // The password file is asked about together with the settings, so the
  // unlock screen waits for one round trip, not two; it counts only when the
  // settings do not name the password already.
  const passwordFile = vault.vaultFileExists(PASSWORD_VAULT).then(
    (exists) => ({ exists }),
    (error: unknown) => ({ error }),
  )
  await loadAuthSettings()
  const modes = [...enabledAuthModes.value]
  if (!modes.includes('password')) {
    const checked = await passwordFile
    if ('error' in checked) console.error('Failed to check the password vault:', checked.error)
    else if (checked.exists) modes.push('password')
  }
  unlockAuthModes.value = modes
  return modes
}

// ---- biometry ----

export async function checkBiometryAvailable(): Promise<BiometryStatus> {
  let status: BiometryStatus
  try {
    // Read defensively: the answer crosses from a plug-in of the host.
    const answer = (await biometry.status()) as { isAvailable?: unknown; biometryType?: unknown } | null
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

export function getBiometryTypeName(type: number | null | undefined): string {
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

export async function authenticateWithBiometry(reason = 'Authenticate to access your data'): Promise<boolean> {
  try {
    await biometry.authenticate(reason, { allowDeviceCredential: true, cancelTitle: 'Cancel', fallbackTitle: 'Use Passcode' })
    return true
  } catch (error) {
    console.error('Biometry authentication failed:', error)
    return false
  }
}

/** Status check and verification in one: true only for a verified user on a ready device. */
export async function verifyWithBiometry(reason: string): Promise<boolean> {
  const status = await checkBiometryAvailable()
  return status.isAvailable && (await authenticateWithBiometry(reason))
}

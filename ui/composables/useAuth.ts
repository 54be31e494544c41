// The vault and login state shared by the whole interface: who is logged in,
// which unlock methods are enabled, and the host's view of the vault files.
// Set-up, unlock, login and method changes join this module later; everything
// here is module state so that every caller sees the same values.
import { ref } from 'vue'
import { invoke } from '../services/ipc'
import { loadStore } from '../services/store'
import type { User } from '../services/database'
import { readStorage, removeStorage } from './storage'

export type AuthMode = 'biometric' | 'password'

/** The logged-in user: the users row, or only `id` and `name` after onboarding. */
export type SessionUser = Pick<User, 'id' | 'name'> & Partial<User>

export interface VaultStatus {
  /** Any vault file is present. */
  exists: boolean
  /** The legacy key file ".encryption_key" is present. */
  oldKeyExists: boolean
}

export const USER_STORAGE_KEY = 'user'
export const AUTHENTICATED_STORAGE_KEY = 'isAuthenticated'
const SETTINGS_FILE = 'settings.json'

const currentUser = ref<SessionUser | null>(null)
const enabledAuthModes = ref<AuthMode[]>([])

function isAuthMode(value: unknown): value is AuthMode {
  return value === 'biometric' || value === 'password'
}

/** Refreshes `enabledAuthModes` from "settings.json"; a failure is logged and changes nothing. */
async function loadAuthSettings(): Promise<void> {
  try {
    const store = await loadStore(SETTINGS_FILE)
    const modes = await store.get<unknown>('enabled_auth_modes')
    if (Array.isArray(modes) && modes.length > 0) {
      enabledAuthModes.value = modes as AuthMode[]
      return
    }
    const single = await store.get<unknown>('vault_auth_mode')
    enabledAuthModes.value = isAuthMode(single) ? [single] : ['biometric']
  } catch (error) {
    console.error('Failed to load auth settings:', error)
  }
}

/** Asks the host which vault files exist; rejects with the host's text when a command fails. */
async function checkVaultStatus(): Promise<VaultStatus> {
  const exists = await invoke<boolean>('vault_exists')
  const oldKeyExists = await invoke<boolean>('old_key_exists')
  await loadAuthSettings()
  return { exists, oldKeyExists }
}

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

/** Empties the key slot, then the login state. When lock_vault fails nothing else changes. */
async function logout(): Promise<void> {
  await invoke('lock_vault')
  clearLoginState()
}

export function useAuth() {
  return {
    currentUser,
    enabledAuthModes,
    loadAuthSettings,
    checkVaultStatus,
    logout,
    clearLoginState,
    readStoredUser,
  }
}

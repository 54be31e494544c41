// authGuard: before every navigation, decides from the login state in local
// storage and the host's key slot and vault files whether the target opens or
// where the user is sent instead. It caches nothing: every navigation asks anew.
import type { RouteLocationNormalized, RouteLocationRaw } from 'vue-router'
import { vault } from '../services/host'
import { AUTHENTICATED_STORAGE_KEY, USER_STORAGE_KEY, useAuth } from '../composables/useAuth'
import { readStorage } from '../composables/auth/storage'

export type GuardResult = true | false | RouteLocationRaw

const ENTRY_ROUTES: readonly string[] = ['setup', 'auth', 'onboarding']

/** Whether the table holds a route of that name (the guard's tests give it smaller tables). */
export type HasRoute = (name: string) => boolean

export async function authGuard(to: RouteLocationNormalized, hasRoute: HasRoute): Promise<GuardResult> {
  const { currentUser, checkVaultStatus, clearLoginState, readStoredUser } = useAuth()
  const name = typeof to.name === 'string' ? to.name : undefined
  const requiresAuth = to.meta.requiresAuth === true

  // A redirect to a screen the table does not hold cannot be taken: a screen
  // that needs a login is then refused, anything else opens.
  const redirect = (target: 'setup' | 'auth' | 'home'): GuardResult =>
    hasRoute(target) ? { name: target } : !requiresAuth

  let authenticated = readStorage(AUTHENTICATED_STORAGE_KEY) === 'true'

  // Both host checks leave at once, so the first screen waits for one round
  // trip instead of two; each answer is still read in the order below.
  const unlockedCheck = authenticated && requiresAuth ? vault.isVaultUnlocked() : null
  const statusCheck =
    name === undefined || !ENTRY_ROUTES.includes(name)
      ? checkVaultStatus().then(
          (status) => ({ status }),
          (error: unknown) => ({ error }),
        )
      : null

  if (unlockedCheck) {
    try {
      const unlocked = await unlockedCheck
      if (!unlocked) {
        console.warn('Vault is locked but localStorage says authenticated - clearing auth state')
        clearLoginState()
        authenticated = false
      }
    } catch (error) {
      console.error('Failed to check vault lock status:', error)
      clearLoginState()
      authenticated = false
    }
  }

  if (authenticated && currentUser.value === null && readStorage(USER_STORAGE_KEY) !== null) {
    const user = readStoredUser()
    if (user) {
      currentUser.value = user
    } else {
      // A stored user that cannot be read is no login at all.
      clearLoginState()
      authenticated = false
    }
  }

  if (statusCheck) {
    try {
      const checked = await statusCheck
      if ('error' in checked) throw checked.error
      const { status } = checked
      let sendTo: 'setup' | 'auth' | null = null
      if (status.oldKeyExists && !status.exists) sendTo = 'setup'
      else if (!status.exists && !status.oldKeyExists && requiresAuth) sendTo = 'auth'
      if (sendTo) {
        // Logged in without vault files: the checks at the end would send
        // the entry screen straight back home, so the login ends before the
        // redirect.
        if (authenticated) clearLoginState()
        return redirect(sendTo)
      }
    } catch (error) {
      console.error('Vault check failed in router guard:', error)
      if (requiresAuth) {
        if (authenticated) clearLoginState()
        return redirect('auth')
      }
    }
  }

  if ((name === 'onboarding' || name === 'setup') && authenticated) return redirect('home')
  if (requiresAuth && !authenticated) return redirect('auth')
  if (name === 'auth' && authenticated) return redirect('home')
  return true
}

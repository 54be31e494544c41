import { afterEach, describe, expect, it, vi } from 'vitest'
import { useAuth } from './useAuth'
import { installFakeHost, type FakeHost } from '../test/fakeHost'

let host: FakeHost | undefined

afterEach(() => {
  host?.restore()
  host = undefined
  localStorage.clear()
  const auth = useAuth()
  auth.currentUser.value = null
  auth.enabledAuthModes.value = []
  vi.restoreAllMocks()
})

function settingsHost(settings: Record<string, unknown>, extra: Record<string, unknown> = {}) {
  return installFakeHost({
    vault_exists: true,
    old_key_exists: false,
    'plugin:store|load': 4,
    'plugin:store|get': ({ key }: Record<string, unknown>) =>
      String(key) in settings ? [settings[String(key)], true] : [null, false],
    ...extra,
  })
}

describe('checkVaultStatus', () => {
  it.each([
    ['a fresh installation', {}, ['biometric']],
    ['only the single-method setting', { vault_auth_mode: 'password' }, ['password']],
    ['an empty method list', { enabled_auth_modes: [], vault_auth_mode: 'password' }, ['password']],
    ['the method list', { enabled_auth_modes: ['password', 'biometric'] }, ['password', 'biometric']],
  ])('loads the methods of %s', async (_name, settings, modes) => {
    host = settingsHost(settings)
    const auth = useAuth()
    await expect(auth.checkVaultStatus()).resolves.toEqual({ exists: true, oldKeyExists: false })
    expect(auth.enabledAuthModes.value).toEqual(modes)
    expect(host.calls.find((call) => call.command === 'plugin:store|load')?.args).toEqual({ path: 'settings.json' })
    expect(host.calls.filter((call) => call.command === 'plugin:store|get').every((call) => call.args.rid === 4)).toBe(true)
  })

  it('keeps the previous methods when the settings cannot be read', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    host = settingsHost({}, { 'plugin:store|load': new Error('store broken') })
    const auth = useAuth()
    auth.enabledAuthModes.value = ['password']
    await expect(auth.checkVaultStatus()).resolves.toEqual({ exists: true, oldKeyExists: false })
    expect(auth.enabledAuthModes.value).toEqual(['password'])
    expect(console.error).toHaveBeenCalledWith('Failed to load auth settings:', 'store broken')
  })

  it('rejects with the host text when a vault command fails', async () => {
    host = settingsHost({}, { old_key_exists: new Error('Failed to get app data dir: gone') })
    await expect(useAuth().checkVaultStatus()).rejects.toBe('Failed to get app data dir: gone')
  })
})

describe('logout', () => {
  it('locks the vault, then clears the login state', async () => {
    host = installFakeHost({ lock_vault: null })
    localStorage.setItem('isAuthenticated', 'true')
    localStorage.setItem('user', '{"id":1,"name":"A"}')
    const auth = useAuth()
    auth.currentUser.value = { id: 1, name: 'A' }
    await auth.logout()
    expect(host.commands()).toEqual(['lock_vault'])
    expect(auth.currentUser.value).toBeNull()
    expect(localStorage.getItem('isAuthenticated')).toBeNull()
    expect(localStorage.getItem('user')).toBeNull()
  })

  it('leaves the login state when lock_vault fails', async () => {
    host = installFakeHost({ lock_vault: new Error('nope') })
    localStorage.setItem('isAuthenticated', 'true')
    const auth = useAuth()
    auth.currentUser.value = { id: 1, name: 'A' }
    await expect(auth.logout()).rejects.toBe('nope')
    expect(auth.currentUser.value).toEqual({ id: 1, name: 'A' })
    expect(localStorage.getItem('isAuthenticated')).toBe('true')
  })
})

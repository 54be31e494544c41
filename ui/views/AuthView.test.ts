import { describe, expect, it } from 'vitest'
import AuthView from './AuthView.vue'
import { mountScreen, seedUser, settle, typeInto, useScreenHost } from '../test/screen'
import { MACHINE_PASSWORD } from '../test/authHost'
import { useAuth, type AuthMode } from '../composables/useAuth'

const ctx = useScreenHost()
const PASSWORD = 'secret-one'

function vault(modes: AuthMode[] = ['password']): void {
  ctx.host.putVaultFile('vault-password.hold', PASSWORD, PASSWORD)
  if (modes.includes('biometric')) ctx.host.putVaultFile('vault-biometric.hold', MACHINE_PASSWORD, PASSWORD)
  ctx.host.settings = { enabled_auth_modes: modes, vault_auth_mode: modes[0], vault_initialized: true }
}

describe('AuthView on opening', () => {
  it.each([
    { name: 'a first start', vault: false, legacy: false, users: 0, endsAt: '/onboarding' },
    { name: 'users but no vault', vault: false, legacy: false, users: 1, endsAt: '/setup' },
    { name: 'a legacy key without users', vault: false, legacy: true, users: 0, endsAt: '/setup' },
    { name: 'a legacy key with users', vault: false, legacy: true, users: 2, endsAt: '/setup' },
    { name: 'a vault without users', vault: true, legacy: false, users: 0, endsAt: '/onboarding' },
    { name: 'a vault with a user', vault: true, legacy: false, users: 1, endsAt: '/auth' },
  ])('$name goes to $endsAt', async (c) => {
    if (c.vault) vault()
    if (c.legacy) ctx.host.legacyKey = Buffer.alloc(32).toString('base64')
    for (let i = 0; i < c.users; i += 1) seedUser(ctx.host, `User ${i}`)
    const { router } = await mountScreen('/auth', AuthView)
    expect(router.currentRoute.value.path).toBe(c.endsAt)
  })

  it('goes to onboarding when the checks fail', async () => {
    ctx.host.fail('vault_exists', 'Failed to get app data dir: gone')
    const { router } = await mountScreen('/auth', AuthView)
    expect(router.currentRoute.value.path).toBe('/onboarding')
    expect(console.error).toHaveBeenCalledWith('Auth setup failed:', 'Failed to get app data dir: gone')
  })

  it('when the vault check and the user list both fail, reports the vault check', async () => {
    ctx.host.fail('vault_exists', 'Failed to get app data dir: gone')
    ctx.host.fail('plugin:sql|select', 'database disk image is malformed')
    const { router } = await mountScreen('/auth', AuthView)
    expect(router.currentRoute.value.path).toBe('/onboarding')
    expect(console.error).toHaveBeenCalledWith('Auth setup failed:', 'Failed to get app data dir: gone')
  })

  it('asks for the vault files, the users and the unlock methods before any answer is needed', async () => {
    vault(['biometric'])
    seedUser(ctx.host, 'Ada')
    await mountScreen('/auth', AuthView)
    const commands = ctx.host.calls.map((call) => call.command)
    // The first call that needs an earlier answer: a settings read needs the store's id.
    const independent = commands.slice(0, commands.indexOf('plugin:store|get'))
    expect(independent).toEqual(expect.arrayContaining(['vault_exists', 'old_key_exists', 'vault_file_exists', 'plugin:store|load']))
    expect(independent.some((command) => command.startsWith('plugin:sql|'))).toBe(true)
  })

  it('greets the only user with a fixed "Welcome back" and offers no list', async () => {
    vault()
    seedUser(ctx.host, 'Ada')
    const { wrapper } = await mountScreen('/auth', AuthView)
    expect(wrapper.findAll('[data-test=auth-welcome] p').map((p) => p.text())).toEqual(['Welcome back', 'Ada'])
    expect(wrapper.find('[data-test=auth-user-select]').exists()).toBe(false)
  })

  it('with only the password: no method buttons, the password panel at once', async () => {
    vault(['password'])
    seedUser(ctx.host, 'Ada')
    const { wrapper } = await mountScreen('/auth', AuthView)
    expect(wrapper.find('[data-test=auth-methods]').exists()).toBe(false)
    expect(wrapper.find('[data-test=auth-password-panel]').exists()).toBe(true)
    expect(wrapper.get('[data-test=auth-unlock]').attributes('disabled')).toBeDefined()
  })

  it('offers the password beside Windows Hello settings when the password vault exists, starting on it without Windows Hello', async () => {
    vault(['biometric'])
    seedUser(ctx.host, 'Ada')
    const { wrapper } = await mountScreen('/auth', AuthView)
    expect(wrapper.find('[data-test=auth-methods]').exists()).toBe(true)
    expect(wrapper.find('[data-test=auth-password-panel]').exists()).toBe(true)
  })
})

describe('AuthView unlocking', () => {
  it.each([
    { name: 'the chosen user', choose: 'Bea', lastLogin: null, endsAt: '/', user: 'Bea', error: null },
    { name: 'the user of the last login when none is chosen', choose: null, lastLogin: 'Bea', endsAt: '/', user: 'Bea', error: null },
    { name: 'nobody when none is chosen and none logged in before', choose: null, lastLogin: null, endsAt: '/auth', user: null, error: 'Invalid password' },
  ])('with several users, unlocks as $name', async (c) => {
    vault()
    const ids: Record<string, number> = { Ada: seedUser(ctx.host, 'Ada'), Bea: seedUser(ctx.host, 'Bea') }
    if (c.lastLogin) localStorage.setItem('user', JSON.stringify({ id: ids[c.lastLogin], name: c.lastLogin }))
    const { wrapper, router } = await mountScreen('/auth', AuthView)
    expect(wrapper.find('[data-test=auth-user-select]').exists()).toBe(true)
    if (c.choose) await wrapper.get('[data-test=auth-user-select]').setValue(String(ids[c.choose]))
    await typeInto(wrapper, 'password', PASSWORD)
    const unlock = wrapper.get('[data-test=auth-unlock]')
    expect(unlock.attributes('disabled')).toBeUndefined()
    await unlock.trigger('click')
    await settle()
    expect(router.currentRoute.value.path).toBe(c.endsAt)
    expect(useAuth().currentUser.value?.name ?? null).toBe(c.user)
    expect(wrapper.find('[data-test=auth-error]').exists() ? wrapper.get('[data-test=auth-error]').text() : null).toBe(c.error)
    // A login that cannot name its user leaves the vault locked.
    expect(ctx.host.slot !== null).toBe(c.user !== null)
  })

  it('shows "Invalid password" for a wrong password and stays', async () => {
    vault()
    seedUser(ctx.host, 'Ada')
    const { wrapper, router } = await mountScreen('/auth', AuthView)
    await typeInto(wrapper, 'password', 'wrong-one')
    await wrapper.get('[data-test=auth-unlock]').trigger('click')
    await settle()
    expect(wrapper.get('[data-test=auth-error]').text()).toBe('Invalid password')
    expect(router.currentRoute.value.path).toBe('/auth')
  })

  it('opens onboarding for a user who has not completed it', async () => {
    vault()
    seedUser(ctx.host, 'Ada', 0)
    const { wrapper, router } = await mountScreen('/auth', AuthView)
    await typeInto(wrapper, 'password', PASSWORD)
    await wrapper.get('[data-test=auth-unlock]').trigger('click')
    await settle()
    expect(router.currentRoute.value.path).toBe('/onboarding')
  })

  it('unlocks with Windows Hello and reports a refusal as "Authentication failed"', async () => {
    vault(['biometric', 'password'])
    seedUser(ctx.host, 'Ada')
    ctx.host.biometry = { available: true, type: 1, verify: false }
    const { wrapper, router } = await mountScreen('/auth', AuthView)
    expect(wrapper.text()).toContain('Use Windows Hello to unlock')
    await wrapper.get('[data-test=auth-unlock]').trigger('click')
    await settle()
    expect(wrapper.get('[data-test=auth-error]').text()).toBe('Authentication failed')

    ctx.host.biometry.verify = true
    await wrapper.get('[data-test=auth-unlock]').trigger('click')
    await settle()
    expect(router.currentRoute.value.path).toBe('/')
  })
})

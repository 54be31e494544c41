import { describe, expect, it } from 'vitest'
import SetupView from './SetupView.vue'
import { mountScreen, settle, typeInto, useScreenHost } from '../test/screen'

const ctx = useScreenHost()

async function withPassword(password: string, confirmation: string) {
  const screen = await mountScreen('/setup', SetupView)
  await typeInto(screen.wrapper, 'password', password)
  await typeInto(screen.wrapper, 'confirmPassword', confirmation)
  return screen
}

describe('SetupView', () => {
  it.each([
    ['a 5-character password', '12345', '', 'Password must be at least 6 characters'],
    ['a differing confirmation', 'secret-one', 'secret-two', 'Passwords do not match'],
    ['a short password with a differing confirmation', '12345', '1234', 'Password must be at least 6 characters'],
  ])('%s keeps Continue disabled with "%s"', async (_name, password, confirmation, line) => {
    const { wrapper } = await withPassword(password, confirmation)
    expect(wrapper.get('[data-test=setup-validation]').text()).toBe(line)
    expect(wrapper.get('[data-test=setup-continue]').attributes('disabled')).toBeDefined()
  })

  it('without Windows Hello creates the vault at once and opens the unlock screen', async () => {
    const { wrapper, router } = await withPassword('secret-one', 'secret-one')
    expect(wrapper.find('[data-test=setup-validation]').exists()).toBe(false)
    await wrapper.get('[data-test=setup-continue]').trigger('click')
    await settle()
    expect(router.currentRoute.value.path).toBe('/auth')
    expect(ctx.host.storedPassword('vault-password.hold', 'secret-one')).toBe('secret-one')
    expect(ctx.host.prompts).toEqual([])
  })

  it('with Windows Hello asks twice in a row and creates both vault files', async () => {
    ctx.host.biometry.available = true
    const { wrapper, router } = await withPassword('secret-one', 'secret-one')
    await wrapper.get('[data-test=setup-continue]').trigger('click')
    await settle()
    expect(wrapper.text()).toContain('Use Windows Hello? ')
    await wrapper.get('[data-test=setup-choose-biometric]').trigger('click')
    await settle()
    expect(ctx.host.prompts).toEqual(['Verify biometric to enable', 'Verify biometric for setup'])
    expect(router.currentRoute.value.path).toBe('/auth')
    expect(ctx.host.settings.enabled_auth_modes).toEqual(['biometric', 'password'])
  })

  it('a cancelled first verification shows "Biometric setup failed. Please try again." on the choice', async () => {
    ctx.host.biometry = { available: true, type: 1, verify: false }
    const { wrapper, router } = await withPassword('secret-one', 'secret-one')
    await wrapper.get('[data-test=setup-continue]').trigger('click')
    await settle()
    await wrapper.get('[data-test=setup-choose-biometric]').trigger('click')
    await settle()
    expect(wrapper.get('[data-test=setup-error]').text()).toBe('Biometric setup failed. Please try again.')
    expect(wrapper.find('[data-test=setup-choice-step]').exists()).toBe(true)
    expect(router.currentRoute.value.path).toBe('/setup')
    expect(ctx.host.files.size).toBe(0)

    await wrapper.get('[data-test=setup-back]').trigger('click')
    expect(wrapper.find('[data-test=setup-error]').exists()).toBe(false)
  })

  it('a refused set-up returns to the password with "Setup failed. Please try again."', async () => {
    ctx.host.fail('plugin:vault|save', 'Failed to save vault: disk full')
    const { wrapper } = await withPassword('secret-one', 'secret-one')
    await wrapper.get('[data-test=setup-continue]').trigger('click')
    await settle()
    expect(wrapper.get('[data-test=setup-error]').text()).toBe('Setup failed. Please try again.')
    expect(wrapper.find('[data-test=setup-password-step]').exists()).toBe(true)
  })
})

import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import SecuritySettings from './SecuritySettings.vue'
import { i18n } from '../../i18n'
import { MACHINE_PASSWORD, passwordKey } from '../../test/authHost'
import { notificationBus, type NotificationMessage } from '../../composables/useNotification'
import type { AuthMode } from '../../composables/useAuth'
import { settle, useScreenHost } from '../../test/screen'

const ctx = useScreenHost()
const PASSWORD = 'secret-one'
let messages: NotificationMessage[] = []
const collect = (message: NotificationMessage) => messages.push(message)

beforeEach(() => {
  messages = []
  notificationBus.on('notify', collect)
})
afterEach(() => notificationBus.off('notify', collect))

async function panel(modes: AuthMode[], windowsHello: boolean): Promise<VueWrapper> {
  ctx.host.putVaultFile('vault-password.hold', PASSWORD, PASSWORD)
  if (modes.includes('biometric')) ctx.host.putVaultFile('vault-biometric.hold', MACHINE_PASSWORD, PASSWORD)
  ctx.host.settings = { enabled_auth_modes: modes, vault_auth_mode: modes[0], vault_initialized: true }
  ctx.host.biometry.available = windowsHello
  ctx.host.slot = passwordKey(PASSWORD)
  const wrapper = mount(SecuritySettings, { global: { plugins: [i18n] }, attachTo: document.body })
  await settle()
  return wrapper
}

const inBody = (css: string) => document.body.querySelector<HTMLElement>(css)

async function typeInBody(name: string, value: string): Promise<void> {
  const input = inBody(`input[name="${name}"]`) as HTMLInputElement
  input.value = value
  input.dispatchEvent(new Event('input'))
  await settle(2)
}

async function clickInBody(css: string): Promise<void> {
  inBody(css)?.click()
  await settle()
}

describe('SecuritySettings rows', () => {
  it('on a machine without Windows Hello: "Disabled", no enable button, the unavailable notice', async () => {
    const wrapper = await panel(['password'], false)
    expect(wrapper.get('[data-test=security-biometric-state]').text()).toBe('Disabled')
    expect(wrapper.find('[data-test=security-enable-biometric]').exists()).toBe(false)
    expect(wrapper.get('[data-test=security-biometric-unavailable]').text()).toBe(
      'Biometric authentication is not available on this device',
    )
    expect(wrapper.find('[data-test=security-change-password]').exists()).toBe(true)
    wrapper.unmount()
  })

  it('with both methods: Disable for Windows Hello, Change for the password', async () => {
    const wrapper = await panel(['password', 'biometric'], true)
    expect(wrapper.find('[data-test=security-disable-biometric]').exists()).toBe(true)
    expect(wrapper.find('[data-test=security-change-password]').exists()).toBe(true)
    expect(wrapper.find('[data-test=security-at-least-one]').exists()).toBe(false)
    wrapper.unmount()
  })

  it('with only Windows Hello: the at-least-one notice instead of Disable, Enable for the password', async () => {
    const wrapper = await panel(['biometric'], true)
    expect(wrapper.find('[data-test=security-disable-biometric]').exists()).toBe(false)
    expect(wrapper.get('[data-test=security-at-least-one]').text()).toBe(
      'At least one authentication method must remain enabled',
    )
    expect(wrapper.find('[data-test=security-enable-password]').exists()).toBe(true)
    wrapper.unmount()
  })
})

describe('SecuritySettings dialogs', () => {
  it('enabling Windows Hello with a wrong current password reports it and keeps the dialog open', async () => {
    const wrapper = await panel(['password'], true)
    await wrapper.get('[data-test=security-enable-biometric]').trigger('click')
    await typeInBody('biometricPassword', 'wrong-one')
    await clickInBody('[data-test=security-confirm-biometric]')
    expect(messages).toEqual([{ type: 'error', message: 'Current password is incorrect' }])
    expect(inBody('input[name=biometricPassword]')).not.toBeNull()
    expect((inBody('input[name=biometricPassword]') as HTMLInputElement).value).toBe('wrong-one')

    await typeInBody('biometricPassword', PASSWORD)
    await clickInBody('[data-test=security-confirm-biometric]')
    expect(messages.at(-1)).toEqual({ type: 'success', message: 'Windows Hello authentication enabled' })
    expect(inBody('input[name=biometricPassword]')).toBeNull()
    expect(wrapper.get('[data-test=security-biometric-state]').text()).toBe('Enabled')
    wrapper.unmount()
  })

  it('a new password of 5 characters keeps Change disabled with the validation line', async () => {
    const wrapper = await panel(['password'], false)
    await wrapper.get('[data-test=security-change-password]').trigger('click')
    await typeInBody('changeCurrentPassword', PASSWORD)
    await typeInBody('changeNewPassword', '12345')
    await typeInBody('changeConfirmPassword', '12345')
    expect(inBody('[data-test=security-change-validation]')?.textContent).toBe('Password must be at least 6 characters')
    expect((inBody('[data-test=security-confirm-change]') as HTMLButtonElement).disabled).toBe(true)
    wrapper.unmount()
  })

  it('a successful change reports it and empties every field', async () => {
    const wrapper = await panel(['password'], false)
    await wrapper.get('[data-test=security-change-password]').trigger('click')
    await typeInBody('changeCurrentPassword', PASSWORD)
    await typeInBody('changeNewPassword', 'secret-two')
    await typeInBody('changeConfirmPassword', 'secret-two')
    await clickInBody('[data-test=security-confirm-change]')
    expect(messages).toEqual([{ type: 'success', message: 'Password changed successfully' }])
    expect(inBody('input[name=changeCurrentPassword]')).toBeNull()
    await wrapper.get('[data-test=security-change-password]').trigger('click')
    for (const name of ['changeCurrentPassword', 'changeNewPassword', 'changeConfirmPassword']) {
      expect((inBody(`input[name=${name}]`) as HTMLInputElement).value).toBe('')
    }
    expect(ctx.host.storedPassword('vault-password.hold', 'secret-two')).toBe('secret-two')
    wrapper.unmount()
  })

  it('disabling Windows Hello reports the method by name', async () => {
    const wrapper = await panel(['password', 'biometric'], true)
    await wrapper.get('[data-test=security-disable-biometric]').trigger('click')
    await settle()
    expect(messages).toEqual([{ type: 'success', message: 'Windows Hello authentication disabled' }])
    expect(wrapper.get('[data-test=security-biometric-state]').text()).toBe('Disabled')
    wrapper.unmount()
  })
})

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import OnboardingView from './OnboardingView.vue'
import { mountScreen, seedUser, settle, typeInto, useScreenHost } from '../test/screen'
import { passwordKey } from '../test/authHost'
import { notificationBus, type NotificationMessage } from '../composables/useNotification'
import { i18n } from '../i18n'

const ctx = useScreenHost()
const PASSWORD = 'secret-one'
let messages: NotificationMessage[] = []
const collect = (message: NotificationMessage) => messages.push(message)

beforeEach(() => {
  // Only the step timers are faked; promise flushing keeps its own scheduler.
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
  messages = []
  notificationBus.on('notify', collect)
})
afterEach(() => notificationBus.off('notify', collect))

const step = (wrapper: VueWrapper) => wrapper.get('[data-test=onboarding-view]').attributes('data-step')

async function press(wrapper: VueWrapper, css: string): Promise<void> {
  await wrapper.get(css).trigger('click')
  await settle()
}

/** Welcome and name steps, ending on the company step. */
async function toCompany(wrapper: VueWrapper, name = 'Ada'): Promise<void> {
  await press(wrapper, '[data-test=welcome-next]')
  await typeInto(wrapper, 'userName', name)
  await press(wrapper, '[data-test=username-step] [data-test=step-next]')
}

/** The security step for a new vault, ending on the completion step. */
async function secureNewVault(wrapper: VueWrapper): Promise<void> {
  await typeInto(wrapper, 'password', PASSWORD)
  await typeInto(wrapper, 'confirmPassword', PASSWORD)
  await press(wrapper, '[data-test=security-step-continue]')
  expect(wrapper.find('[data-test=security-step-success]').exists()).toBe(true)
  vi.advanceTimersByTime(1499)
  await settle()
  expect(step(wrapper)).toBe('security')
  vi.advanceTimersByTime(1)
  await settle()
  expect(step(wrapper)).toBe('completion')
}

const users = () => ctx.host.data.rows<{ id: number; name: string; onboarding_completed: number }>('SELECT id, name, onboarding_completed FROM users')
const companies = () => ctx.host.data.rows<Record<string, unknown>>('SELECT * FROM company_info')

describe('OnboardingView, first start', () => {
  it('creates the vault and the user, then opens home logged in', async () => {
    const { wrapper, router } = await mountScreen('/onboarding', OnboardingView)
    expect(step(wrapper)).toBe('welcome')
    expect(wrapper.find('[data-test=step-back]').exists()).toBe(false)
    await toCompany(wrapper)
    await typeInto(wrapper, 'companyName', 'Ada Studio')
    await typeInto(wrapper, 'taxPercentage', '19')
    await press(wrapper, '[data-test=company-step] [data-test=step-next]')
    expect(step(wrapper)).toBe('security')
    expect(wrapper.text()).toContain('Secure Your Vault')
    await secureNewVault(wrapper)

    await press(wrapper, '[data-test=completion-start]')

    expect(router.currentRoute.value.path).toBe('/')
    expect(users()).toEqual([{ id: 1, name: 'Ada', onboarding_completed: 1 }])
    expect(companies()).toMatchObject([{ user_id: 1, company_name: 'Ada Studio', tax_percentage: 19, default_currency: 'EUR' }])
    expect(localStorage.getItem('isAuthenticated')).toBe('true')
    expect(JSON.parse(localStorage.getItem('user') ?? 'null')).toEqual({ id: 1, name: 'Ada' })
    expect(ctx.host.slot).toBe(passwordKey(PASSWORD))
  })

  it('asks for a name that is not blank', async () => {
    const { wrapper } = await mountScreen('/onboarding', OnboardingView)
    await press(wrapper, '[data-test=welcome-next]')
    await typeInto(wrapper, 'userName', '   ')
    await press(wrapper, '[data-test=step-next]')
    expect(step(wrapper)).toBe('userName')
    expect(wrapper.get('[data-test=username-required]').text()).toBe('Please enter your name')
    await typeInto(wrapper, 'userName', 'Ada')
    expect(wrapper.find('[data-test=username-required]').exists()).toBe(false)
  })

  it('saves no company details after a skip, even when they are filled in after going back', async () => {
    const { wrapper } = await mountScreen('/onboarding', OnboardingView)
    await toCompany(wrapper)
    await press(wrapper, '[data-test=company-skip]')
    expect(step(wrapper)).toBe('security')
    await press(wrapper, '[data-test=security-step] [data-test=step-back]')
    expect(step(wrapper)).toBe('companyInfo')
    await typeInto(wrapper, 'companyName', 'Ada Studio')
    await press(wrapper, '[data-test=company-step] [data-test=step-next]')
    await secureNewVault(wrapper)
    await press(wrapper, '[data-test=completion-start]')
    expect(users()).toHaveLength(1)
    expect(companies()).toEqual([])
  })

  it('reads a German tax percentage with a comma and stops at one that is no number', async () => {
    i18n.global.locale.value = 'de'
    const { wrapper } = await mountScreen('/onboarding', OnboardingView)
    await toCompany(wrapper)
    await typeInto(wrapper, 'taxPercentage', 'neunzehn')
    await press(wrapper, '[data-test=company-step] [data-test=step-next]')
    expect(step(wrapper)).toBe('companyInfo')
    expect(messages.map((m) => m.message)).toEqual([i18n.global.t('common.check_numbers')])
    expect((wrapper.get('input[name=taxPercentage]').element as HTMLInputElement).value).toBe('neunzehn')
    await typeInto(wrapper, 'taxPercentage', '19,5')
    await press(wrapper, '[data-test=company-step] [data-test=step-next]')
    await secureNewVault(wrapper)
    await press(wrapper, '[data-test=completion-start]')
    expect(companies()).toMatchObject([{ tax_percentage: 19.5 }])
  })

  it('counts a tax percentage of 0 alone as no company details', async () => {
    const { wrapper } = await mountScreen('/onboarding', OnboardingView)
    await toCompany(wrapper)
    await typeInto(wrapper, 'taxPercentage', '0')
    await press(wrapper, '[data-test=company-step] [data-test=step-next]')
    await secureNewVault(wrapper)
    await press(wrapper, '[data-test=completion-start]')
    expect(companies()).toEqual([])
  })

  it('a finish that failed after creating the user renames it when retried', async () => {
    const { wrapper, router } = await mountScreen('/onboarding', OnboardingView)
    await toCompany(wrapper)
    await press(wrapper, '[data-test=company-skip]')
    await secureNewVault(wrapper)
    let refuse = true
    ctx.host.data.refuse((query) => (refuse && query.includes('onboarding_completed = 1') ? 'database is locked' : null))

    await press(wrapper, '[data-test=completion-start]')
    expect(messages).toEqual([{ type: 'error', message: 'Registration failed' }])
    expect(console.error).toHaveBeenCalledWith('Onboarding failed:', 'database is locked')
    expect(step(wrapper)).toBe('completion')
    expect(wrapper.find('[data-test=onboarding-finishing]').exists()).toBe(false)

    refuse = false
    await press(wrapper, '[data-test=completion-start]')
    expect(users()).toEqual([{ id: 1, name: 'Ada', onboarding_completed: 1 }])
    expect(router.currentRoute.value.path).toBe('/')
  })
})

describe('OnboardingView, redone', () => {
  function existingInstallation(): number {
    ctx.host.putVaultFile('vault-password.hold', PASSWORD, PASSWORD)
    ctx.host.settings = { enabled_auth_modes: ['password'], vault_auth_mode: 'password', vault_initialized: true }
    const id = seedUser(ctx.host, 'Ada', 0)
    ctx.host.data.db
      .prepare(
        "INSERT INTO company_info (uuid, user_id, company_name, city, tax_percentage, logo, contact_person, default_invoice_footer, default_currency, created_at, updated_at) VALUES ('ci-1', ?, 'Old Name', 'Berlin', 7, 'data:image/png;base64,AAAA', 'Ada A.', 'Thanks!', 'CHF', 'then', 'then')",
      )
      .run(id)
    return id
  }

  it('comes filled from the first user, unlocks with the existing password and keeps the hidden columns', async () => {
    const id = existingInstallation()
    const { wrapper, router } = await mountScreen('/onboarding', OnboardingView)
    await press(wrapper, '[data-test=welcome-next]')
    expect((wrapper.get('input[name=userName]').element as HTMLInputElement).value).toBe('Ada')
    await typeInto(wrapper, 'userName', 'Ada Lovelace')
    await press(wrapper, '[data-test=step-next]')
    expect((wrapper.get('input[name=companyName]').element as HTMLInputElement).value).toBe('Old Name')
    expect((wrapper.get('input[name=taxPercentage]').element as HTMLInputElement).value).toBe('7')
    await typeInto(wrapper, 'companyName', 'New Name')
    await press(wrapper, '[data-test=company-step] [data-test=step-next]')

    expect(wrapper.text()).toContain('Unlock')
    expect(wrapper.find('input[name=confirmPassword]').exists()).toBe(false)
    await typeInto(wrapper, 'password', 'wrong-one')
    await press(wrapper, '[data-test=security-step-continue]')
    expect(wrapper.get('[data-test=security-step-error]').text()).toBe('Invalid password')
    await typeInto(wrapper, 'password', PASSWORD)
    await press(wrapper, '[data-test=security-step-continue]')
    vi.advanceTimersByTime(1500)
    await settle()
    await press(wrapper, '[data-test=completion-start]')

    expect(router.currentRoute.value.path).toBe('/')
    expect(users()).toEqual([{ id, name: 'Ada Lovelace', onboarding_completed: 1 }])
    expect(companies()).toMatchObject([
      {
        company_name: 'New Name',
        city: 'Berlin',
        tax_percentage: 7,
        logo: 'data:image/png;base64,AAAA',
        contact_person: 'Ada A.',
        default_invoice_footer: 'Thanks!',
        default_currency: 'CHF',
      },
    ])
  })

  it('passes the security step at once while the vault is unlocked', async () => {
    existingInstallation()
    ctx.host.slot = passwordKey(PASSWORD)
    const { wrapper } = await mountScreen('/onboarding', OnboardingView)
    await press(wrapper, '[data-test=welcome-next]')
    await press(wrapper, '[data-test=step-next]')
    await press(wrapper, '[data-test=company-step] [data-test=step-next]')
    expect(step(wrapper)).toBe('completion')
  })
})

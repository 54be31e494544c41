import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import SettingsView from './SettingsView.vue'
import HomeView from './HomeView.vue'
import { mountScreen, seedUser, settle, typeInto, useScreenHost } from '../test/screen'
import { passwordKey } from '../test/authHost'
import { useAuth } from '../composables/useAuth'
import { notificationBus, type NotificationMessage } from '../composables/useNotification'
import { i18n } from '../i18n'

const ctx = useScreenHost()
let messages: NotificationMessage[] = []
const collect = (message: NotificationMessage) => messages.push(message)

beforeEach(() => {
  messages = []
  notificationBus.on('notify', collect)
})
afterEach(() => notificationBus.off('notify', collect))

const DATA_COLUMNS = [
  'company_name', 'contact_person', 'address', 'postal_code', 'city', 'country', 'vat_number', 'tax_number',
  'tax_percentage', 'iban', 'bic', 'bank_name', 'logo', 'default_invoice_header', 'default_invoice_footer',
  'default_quote_header', 'default_quote_footer',
]

function loggedIn(): number {
  const id = seedUser(ctx.host, 'Ada')
  useAuth().currentUser.value = { id, name: 'Ada' }
  ctx.host.slot = passwordKey('secret-one')
  return id
}

const companies = () => ctx.host.data.rows<Record<string, unknown>>('SELECT * FROM company_info')

async function chooseFile(wrapper: VueWrapper, file: File): Promise<void> {
  const input = wrapper.get('[data-test=settings-logo-input]')
  Object.defineProperty(input.element, 'files', { value: [file], configurable: true })
  await input.trigger('change')
  // The page's file reader answers on the window's own timers.
  await (window as unknown as { happyDOM: { waitUntilComplete(): Promise<void> } }).happyDOM.waitUntilComplete()
  await settle()
}

function fileOf(size: number, type: string): File {
  return new File([new Uint8Array(size)], 'logo', { type })
}

describe('SettingsView', () => {
  it('fills the form from the stored company row and shows the version line', async () => {
    const id = loggedIn()
    ctx.host.data.db
      .prepare("INSERT INTO company_info (uuid, user_id, company_name, tax_percentage, default_currency, created_at, updated_at) VALUES ('c', ?, 'Ada Studio', 19, 'GBP', 't', 't')")
      .run(id)
    const { wrapper } = await mountScreen('/settings', SettingsView)
    expect((wrapper.get('input[name=companyName]').element as HTMLInputElement).value).toBe('Ada Studio')
    expect((wrapper.get('input[name=taxPercentage]').element as HTMLInputElement).value).toBe('19')
    expect((wrapper.get('[data-test=settings-currency]').element as HTMLSelectElement).value).toBe('GBP')
    expect(wrapper.get('[data-test=settings-version]').text()).toBe('Pembrix Invoice v0.1.7')
  })

  it('hides the version line when the query fails', async () => {
    loggedIn()
    ctx.host.version = new Error('no version')
    const { wrapper } = await mountScreen('/settings', SettingsView)
    expect(wrapper.find('[data-test=settings-version]').exists()).toBe(false)
  })

  it('saves an empty form as NULL in every data column but the currency, and updates the same row again', async () => {
    loggedIn()
    const { wrapper } = await mountScreen('/settings', SettingsView)
    await wrapper.get('[data-test=settings-save]').trigger('click')
    await settle()
    const [row] = companies()
    for (const column of DATA_COLUMNS) expect(row[column], column).toBeNull()
    expect(row.default_currency).toBe('EUR')
    expect(messages).toEqual([{ type: 'success', message: 'Settings saved' }])

    await typeInto(wrapper, 'city', 'Berlin')
    await wrapper.get('[data-test=settings-save]').trigger('click')
    await settle()
    expect(companies()).toHaveLength(1)
    expect(companies()[0]).toMatchObject({ id: row.id, city: 'Berlin' })
  })

  it.each([
    ['19,5', 19.5],
    ['7', 7],
    ['', null],
  ])('stores the German tax percentage %j as %j', async (typed, stored) => {
    i18n.global.locale.value = 'de'
    loggedIn()
    const { wrapper } = await mountScreen('/settings', SettingsView)
    await typeInto(wrapper, 'taxPercentage', typed)
    await wrapper.get('[data-test=settings-save]').trigger('click')
    await settle()
    expect(companies()[0].tax_percentage).toBe(stored)
  })

  it('refuses a tax percentage that is no number, with the field marked, and saves once it is mended', async () => {
    i18n.global.locale.value = 'de'
    loggedIn()
    const { wrapper } = await mountScreen('/settings', SettingsView)
    await typeInto(wrapper, 'taxPercentage', '19 %')
    await wrapper.get('input[name=taxPercentage]').trigger('change')
    await wrapper.get('[data-test=settings-save]').trigger('click')
    await settle()
    expect(companies()).toEqual([])
    expect(wrapper.get('input[name=taxPercentage]').attributes('aria-invalid')).toBe('true')
    expect(messages).toEqual([{ type: 'error', message: i18n.global.t('common.check_numbers') }])
    await typeInto(wrapper, 'taxPercentage', '19')
    await wrapper.get('[data-test=settings-save]').trigger('click')
    await settle()
    expect(companies()[0].tax_percentage).toBe(19)
  })

  it.each([
    ['a PNG of exactly 2,097,152 bytes', 2_097_152, 'image/png', null],
    ['a PNG one byte over', 2_097_153, 'image/png', 'Maximum file size is 2MB'],
    ['an oversized GIF (the size comes first)', 2_097_153, 'image/gif', 'Maximum file size is 2MB'],
    ['a small GIF', 100, 'image/gif', 'Please upload a PNG, JPG or SVG file'],
    ['a small SVG', 100, 'image/svg+xml', null],
  ])('%s', async (_name, size, type, refusal) => {
    loggedIn()
    const { wrapper } = await mountScreen('/settings', SettingsView)
    await chooseFile(wrapper, fileOf(size, type))
    if (refusal) {
      expect(messages).toEqual([{ type: 'error', message: refusal }])
      expect(wrapper.find('[data-test=settings-logo-preview]').exists()).toBe(false)
    } else {
      expect(messages).toEqual([])
      expect(wrapper.get('[data-test=settings-logo-preview]').attributes('src')).toMatch(new RegExp(`^data:${type.replace('+', '\\+')};base64,`))
    }
  })

  it('keeps the stored logo until saving, and saves none after removing it', async () => {
    loggedIn()
    const { wrapper } = await mountScreen('/settings', SettingsView)
    await chooseFile(wrapper, fileOf(10, 'image/png'))
    expect(companies()).toEqual([])
    await wrapper.get('[data-test=settings-save]').trigger('click')
    await settle()
    expect(companies()[0].logo).toMatch(/^data:image\/png;base64,/)

    await wrapper.get('[data-test=settings-remove-logo]').trigger('click')
    expect((wrapper.get('[data-test=settings-logo-input]').element as HTMLInputElement).value).toBe('')
    await wrapper.get('[data-test=settings-save]').trigger('click')
    await settle()
    expect(companies()[0].logo).toBeNull()
  })

  it('switches to German at once and remembers it', async () => {
    loggedIn()
    const { wrapper } = await mountScreen('/settings', SettingsView)
    await wrapper.get('[data-test=settings-language-de]').trigger('click')
    expect(wrapper.text()).toContain('Einstellungen')
    expect(localStorage.getItem('locale')).toBe('de')
  })

  it('applies and stores a theme the moment it is chosen', async () => {
    loggedIn()
    const { wrapper } = await mountScreen('/settings', SettingsView)
    await wrapper.get('[data-test=settings-theme-dark]').trigger('click')
    expect(localStorage.getItem('theme-preference')).toBe('dark')
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark')
  })

  it('fills the current theme and language in the primary colour, and moves the fill with the choice', async () => {
    loggedIn()
    const { wrapper } = await mountScreen('/settings', SettingsView)
    const filled = (prefix: string) =>
      wrapper
        .findAll(`[data-test^=${prefix}]`)
        .filter((button) => button.classes('bg-primary') && button.classes('text-on-primary'))
        .map((button) => button.attributes('data-test'))
    await wrapper.get('[data-test=settings-theme-light]').trigger('click')
    expect(wrapper.find('[data-test=settings-appearance] [class*=accent]').exists()).toBe(false)
    expect(filled('settings-theme-')).toEqual(['settings-theme-light'])
    expect(filled('settings-language-')).toEqual(['settings-language-en'])
    await wrapper.get('[data-test=settings-theme-dark]').trigger('click')
    await wrapper.get('[data-test=settings-language-de]').trigger('click')
    expect(filled('settings-theme-')).toEqual(['settings-theme-dark'])
    expect(filled('settings-language-')).toEqual(['settings-language-de'])
  })

  it('redoes onboarding: resets the flag, locks the vault and opens onboarding', async () => {
    const id = loggedIn()
    localStorage.setItem('isAuthenticated', 'true')
    const { wrapper, router } = await mountScreen('/settings', SettingsView)
    await wrapper.get('[data-test=settings-redo-onboarding]').trigger('click')
    await settle()
    expect(ctx.host.data.row<{ onboarding_completed: number }>('SELECT onboarding_completed FROM users WHERE id = ?', id)).toEqual({ onboarding_completed: 0 })
    expect(ctx.host.slot).toBeNull()
    expect(localStorage.getItem('isAuthenticated')).toBeNull()
    expect(router.currentRoute.value.path).toBe('/onboarding')
  })

  it('without a current user loads, saves and redoes nothing', async () => {
    const { wrapper, router } = await mountScreen('/settings', SettingsView)
    await wrapper.get('[data-test=settings-save]').trigger('click')
    await wrapper.get('[data-test=settings-redo-onboarding]').trigger('click')
    await settle()
    expect(companies()).toEqual([])
    expect(router.currentRoute.value.path).toBe('/settings')
    expect(ctx.host.count('plugin:sql|select')).toBe(0)
  })
})

describe('HomeView', () => {
  it.each([
    ['the stored user', JSON.stringify({ id: 1, name: 'Ada' }), 'Welcome, Ada'],
    ['no stored user', null, 'Welcome, User'],
  ])('greets %s', async (_name, stored, greeting) => {
    if (stored) localStorage.setItem('user', stored)
    const { wrapper } = await mountScreen('/', HomeView)
    expect(wrapper.get('h1').text()).toBe(greeting)
  })

  it('draws the tiles\' icons in the primary colour on a tint of it', async () => {
    const { wrapper } = await mountScreen('/', HomeView)
    const icons = wrapper.findAll('[data-test=home-tile-icon]')
    expect(icons.map((icon) => icon.classes().filter((name) => /primary|accent/.test(name)))).toEqual([
      ['bg-primary/10', 'text-primary'],
      ['bg-primary/10', 'text-primary'],
      ['bg-primary/10', 'text-primary'],
    ])
  })

  it.each([
    ['home-new-invoice', '/invoices/new'],
    ['home-new-quote', '/quotes/new'],
    ['home-new-customer', '/customers'],
  ])('the tile %s opens %s', async (tile, path) => {
    const { wrapper, router } = await mountScreen('/', HomeView)
    await wrapper.get(`[data-test=${tile}]`).trigger('click')
    await settle()
    expect(router.currentRoute.value.path).toBe(path)
  })
})

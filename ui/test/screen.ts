// Mounting one screen the way the App frame shows it: behind a router whose
// other destinations are empty stand-ins, with the interface's text service,
// over the vault test host. `settle` lets every pending host answer arrive.
import { afterEach, beforeEach, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h, type Component } from 'vue'
import { createMemoryHistory, createRouter, RouterView, type Router } from 'vue-router'
import { i18n } from '../i18n'
import { AuthHost } from './authHost'
import { useAuth } from '../composables/useAuth'
import { notificationBus, type NotificationMessage } from '../composables/useNotification'

const Elsewhere = defineComponent({ name: 'Elsewhere', render: () => h('div', { 'data-test': 'elsewhere' }) })

const DESTINATIONS = [
  '/', '/auth', '/setup', '/onboarding', '/settings', '/customers',
  '/invoices', '/invoices/new', '/invoices/:id', '/quotes', '/quotes/new', '/quotes/:id', '/templates', '/templates/new', '/templates/:id',
]

export interface MountedScreen {
  wrapper: VueWrapper
  router: Router
}

const mountedScreens: MountedScreen[] = []

/**
 * Mounts `screen` on the path of `location`, which may carry a query the screen reads on
 * opening; `pattern` is the screen's route path where it has parameters ("/invoices/:id"),
 * or several paths where the screen moves between them ("/invoices/new", "/invoices/:id").
 */
export async function mountScreen(
  location: string,
  screen: Component,
  pattern: string | string[] = location.split('?')[0],
): Promise<MountedScreen> {
  const patterns = typeof pattern === 'string' ? [pattern] : pattern
  const routes = DESTINATIONS.filter((p) => !patterns.includes(p)).map((p) => ({ path: p, component: Elsewhere }))
  for (const path of patterns) routes.push({ path, component: screen as typeof Elsewhere })
  const router = createRouter({ history: createMemoryHistory(), routes })
  await router.push(location)
  await router.isReady()
  const Root = defineComponent({ render: () => h(RouterView) })
  const wrapper = mount(Root, { global: { plugins: [router, i18n] }, attachTo: document.body })
  mountedScreens.push({ wrapper, router })
  await settle()
  return { wrapper, router }
}

/** Lets every pending promise chain of the fake host run to its end. */
export async function settle(rounds = 40): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await flushPromises()
}

/** Types into the input named `name` anywhere on the page (dialogs draw into the body). */
export async function typeIntoPage(name: string, value: string): Promise<void> {
  const input = document.querySelector(`input[name="${name}"]`) as HTMLInputElement | null
  if (!input) throw new Error(`no input named ${name}`)
  input.value = value
  input.dispatchEvent(new Event('input'))
  input.dispatchEvent(new Event('change'))
  await settle()
}

/** Types into the input named `name` and lets the screen react. */
export async function typeInto(wrapper: VueWrapper, name: string, value: string): Promise<void> {
  await wrapper.get(`input[name="${name}"]`).setValue(value)
}

export function resetLocale(): void {
  i18n.global.locale.value = 'en'
  localStorage.removeItem('locale')
}


/** A fresh vault host per test; the shared login state and the page are reset afterwards. */
export function useScreenHost(): { host: AuthHost } {
  const ctx = {} as { host: AuthHost }
  beforeEach(() => {
    ctx.host = new AuthHost()
    vi.spyOn(console, 'log').mockImplementation(() => {})
    vi.spyOn(console, 'error').mockImplementation(() => {})
    vi.spyOn(console, 'warn').mockImplementation(() => {})
  })
  afterEach(() => {
    for (const screen of mountedScreens.splice(0)) screen.wrapper.unmount()
    ctx.host.dispose()
    localStorage.clear()
    resetLocale()
    const auth = useAuth()
    auth.currentUser.value = null
    auth.enabledAuthModes.value = []
    auth.unlockAuthModes.value = []
    auth.biometryStatus.value = null
    document.body.innerHTML = ''
    vi.restoreAllMocks()
    vi.useRealTimers()
  })
  return ctx
}

export function seedUser(host: AuthHost, name: string, onboarded = 1): number {
  const info = host.data.db
    .prepare('INSERT INTO users (uuid, name, onboarding_completed, created_at, updated_at) VALUES (?, ?, ?, ?, ?)')
    .run(`user-${name}`, name, onboarded, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')
  return Number(info.lastInsertRowid)
}

/** The notifications sent during each test, in order (a fresh list per test). */
export function collectNotifications(): NotificationMessage[] {
  const messages: NotificationMessage[] = []
  const collect = (message: NotificationMessage) => messages.push(message)
  beforeEach(() => {
    messages.length = 0
    notificationBus.on('notify', collect)
  })
  afterEach(() => notificationBus.off('notify', collect))
  return messages
}

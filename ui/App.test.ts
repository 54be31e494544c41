import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import { createMemoryHistory } from 'vue-router'
import App from './App.vue'
import { createTextService } from './i18n'
import { createAppRouter } from './router'
import type { AppRouteRecord } from './router/routes'
import { hostTransport, installFakeHost, type FakeHost } from './test/fakeHost'
import { setIpcTransport } from './services/ipc'
import { dbWriteBus } from './services/dbWriteBus'
import { resetCloudBackupState } from './composables/useCloudBackup'
import { resetBackupService } from './services/cloudBackup'
import { settle } from './test/screen'

vi.mock('./services/search', () => ({ globalSearch: vi.fn(async () => []) }))

const screen = (text: string) => defineComponent({ render: () => h('p', { 'data-test': 'screen' }, text) })
const ROUTES: AppRouteRecord[] = [
  { path: '/setup', name: 'setup', component: screen('set-up'), meta: { requiresAuth: false, isSetup: true } },
  { path: '/auth', name: 'auth', component: screen('unlock'), meta: { requiresAuth: false } },
  { path: '/onboarding', name: 'onboarding', component: screen('onboarding'), meta: { requiresAuth: false, isOnboarding: true } },
  { path: '/', name: 'home', component: screen('home'), meta: { requiresAuth: true } },
]

let host: FakeHost | undefined

// The chrome loads with the first screen behind the guard; loaded once here,
// each frame below only waits for its components to resolve.
beforeAll(async () => {
  await Promise.all([
    import('./components/shell/Sidebar.vue'),
    import('./components/shell/BottomNavigation.vue'),
    import('./components/shell/SearchDropdown.vue'),
  ])
})

afterEach(() => {
  host?.restore()
  host = undefined
  localStorage.clear()
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

async function appAt(path: string, loggedIn: boolean, answers: Record<string, unknown> = {}) {
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  if (loggedIn) {
    localStorage.setItem('isAuthenticated', 'true')
    localStorage.setItem('user', JSON.stringify({ id: 1, name: 'Ada' }))
  }
  host = installFakeHost({
    is_vault_unlocked: true,
    vault_exists: true,
    old_key_exists: false,
    'plugin:store|load': 1,
    'plugin:store|get': [null, false],
    'plugin:window|set_background_color': null,
    'plugin:window|start_dragging': null,
    'plugin:window|internal_toggle_maximize': null,
    ...answers,
  })
  const router = createAppRouter(createMemoryHistory(), ROUTES)
  await router.push(path)
  const wrapper = mount(App, { global: { plugins: [router, createTextService('en')] }, attachTo: document.body })
  await router.isReady()
  await settle()
  return wrapper
}

const CHROME = ['search-input', 'sidebar', 'bottom-navigation', 'sidebar-toggle', 'reload']
const WIDE_CHROME = ['search-input', 'sidebar', 'sidebar-toggle', 'reload']

function narrowWindow() {
  const matchMedia = window.matchMedia.bind(window)
  vi.spyOn(window, 'matchMedia').mockImplementation((query: string) =>
    query === '(min-width: 40rem)'
      ? ({ matches: false, addEventListener: () => {}, removeEventListener: () => {} } as unknown as MediaQueryList)
      : matchMedia(query),
  )
}

describe('App frame', () => {
  it.each(['/auth', '/onboarding', '/setup'])('shows %s without the chrome but with the drag strip', async (path) => {
    const wrapper = await appAt(path, false)
    for (const part of CHROME) expect(wrapper.find(`[data-test="${part}"]`).exists(), part).toBe(false)
    expect(wrapper.find('[data-test="drag-region"]').exists()).toBe(true)
    expect(wrapper.find('[data-test="screen"]').exists()).toBe(true)
  })

  it('frames a screen with the wide chrome on a wide window', async () => {
    const wrapper = await appAt('/', true)
    for (const part of WIDE_CHROME) expect(wrapper.find(`[data-test="${part}"]`).exists(), part).toBe(true)
    expect(wrapper.find('[data-test="bottom-navigation"]').exists()).toBe(false)
    expect(wrapper.get('[data-test="content"]').text()).toBe('home')
  })

  it('frames a screen with search and bottom navigation on a narrow window', async () => {
    narrowWindow()
    const wrapper = await appAt('/', true)
    expect(wrapper.find('[data-test="search-input"]').exists()).toBe(true)
    expect(wrapper.find('[data-test="bottom-navigation"]').exists()).toBe(true)
    for (const part of ['sidebar', 'sidebar-toggle', 'reload']) {
      expect(wrapper.find(`[data-test="${part}"]`).exists(), part).toBe(false)
    }
  })

  it('draws no chrome until the first navigation has passed the guard', async () => {
    let answerVault: (exists: boolean) => void = () => {}
    const vaultAnswer = new Promise<boolean>((resolve) => (answerVault = resolve))
    localStorage.setItem('isAuthenticated', 'true')
    localStorage.setItem('user', JSON.stringify({ id: 1, name: 'Ada' }))
    const restore = setIpcTransport(
      hostTransport({
        is_vault_unlocked: () => true,
        vault_exists: () => vaultAnswer,
        old_key_exists: () => false,
        'plugin:store|load': () => 1,
        'plugin:store|get': () => [null, false],
        'plugin:window|set_background_color': () => null,
      }),
    )
    try {
      const router = createAppRouter(createMemoryHistory(), ROUTES)
      const first = router.push('/')
      const wrapper = mount(App, { global: { plugins: [router, createTextService('en')] }, attachTo: document.body })
      await settle()
      for (const part of CHROME) expect(wrapper.find(`[data-test="${part}"]`).exists(), part).toBe(false)
      expect(wrapper.find('[data-test="drag-region"]').exists()).toBe(true)

      answerVault(true)
      await first
      await settle()
      expect(wrapper.find('[data-test="sidebar"]').exists()).toBe(true)
      expect(wrapper.get('[data-test="content"]').text()).toBe('home')
    } finally {
      restore()
    }
  })

  it('shows a path without a route inside the chrome with an empty content area', async () => {
    const wrapper = await appAt('/nowhere', false)
    expect(wrapper.find('[data-test="sidebar"]').exists()).toBe(true)
    expect(wrapper.get('[data-test="content"]').text()).toBe('')
  })

  it('moves the window from the drag strip and maximises on a double press', async () => {
    const wrapper = await appAt('/auth', false)
    const strip = wrapper.get('[data-test="drag-region"]')
    await strip.trigger('mousedown', { button: 0, detail: 1 })
    await strip.trigger('mousedown', { button: 0, detail: 2 })
    await strip.trigger('mousedown', { button: 2, detail: 1 })
    const windowCalls = host!.commands().filter((command) => command.startsWith('plugin:window|') && !command.endsWith('set_background_color'))
    expect(windowCalls).toEqual(['plugin:window|start_dragging', 'plugin:window|internal_toggle_maximize'])
  })

  it('the sidebar toggle minimises the sidebar', async () => {
    const wrapper = await appAt('/', true)
    await wrapper.get('[data-test="sidebar-toggle"]').trigger('click')
    expect(wrapper.get('[data-test="sidebar"]').classes()).toContain('w-14')
    expect(localStorage.getItem('sidebar-minimized')).toBe('true')
  })
})

describe('App and the automatic backup', () => {
  const watchers = () => dbWriteBus.all.get('db-write')?.length ?? 0

  afterEach(() => {
    resetCloudBackupState()
    resetBackupService()
  })

  it('starts the automatic backup once the configuration is loaded and stops it when unmounted', async () => {
    const wrapper = await appAt('/auth', false)
    await settle()
    expect(watchers()).toBe(1)
    wrapper.unmount()
    expect(watchers()).toBe(0)
  })

  it('a configuration that cannot be loaded is logged, and nothing is watched for that run', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {})
    await appAt('/auth', false, { 'plugin:store|load': new Error('store file is not JSON') })
    await settle()
    expect(logged).toHaveBeenCalledWith('Failed to initialise cloud backup:', 'store file is not JSON')
    expect(watchers()).toBe(0)
  })
})

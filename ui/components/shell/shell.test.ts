import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { config, flushPromises, mount, type DOMWrapper } from '@vue/test-utils'
import { defineComponent, nextTick } from 'vue'
import { createMemoryHistory } from 'vue-router'
import { createTextService } from '../../i18n'
import { createAppRouter } from '../../router'
import type { AppRouteRecord } from '../../router/routes'
import { useAuth } from '../../composables/useAuth'
import { useNotification } from '../../composables/useNotification'
import { installFakeHost, type FakeHost } from '../../test/fakeHost'
import { indicatorSlot, isEntryActive, isMoreActive } from './navigation'
import Notification from './Notification.vue'
import Sidebar from './Sidebar.vue'
import BottomNavigation from './BottomNavigation.vue'
import SearchDropdown from './SearchDropdown.vue'
import type { SearchResult } from '../../utils/records'

const search = vi.hoisted(() => ({ answer: [] as SearchResult[] }))
vi.mock('../../services/search', () => ({ globalSearch: vi.fn(async () => search.answer) }))

config.global.plugins = [createTextService('en')]

const Screen = defineComponent({ render: () => null })
const ROUTES: AppRouteRecord[] = [
  { path: '/auth', name: 'auth', component: Screen, meta: { requiresAuth: false } },
  { path: '/', name: 'home', component: Screen, meta: { requiresAuth: true } },
  { path: '/customers', name: 'customers', component: Screen, meta: { requiresAuth: true } },
  { path: '/invoices/:id', name: 'edit-invoice', component: Screen, meta: { requiresAuth: true } },
  { path: '/invoices/new', name: 'new-invoice', component: Screen, meta: { requiresAuth: true } },
  { path: '/settings', name: 'settings', component: Screen, meta: { requiresAuth: true } },
]

let host: FakeHost | undefined

function loggedInHost(extra: Record<string, unknown> = {}) {
  localStorage.setItem('isAuthenticated', 'true')
  localStorage.setItem('user', JSON.stringify({ id: 3, name: 'Ada' }))
  let unlocked = true
  host = installFakeHost({
    is_vault_unlocked: () => unlocked,
    vault_exists: true,
    old_key_exists: false,
    lock_vault: () => {
      unlocked = false
      return null
    },
    'plugin:store|load': 1,
    'plugin:store|get': [null, false],
    'plugin:window|set_background_color': null,
    ...extra,
  })
}

async function routerAt(path: string) {
  const router = createAppRouter(createMemoryHistory(), ROUTES)
  await router.push(path)
  return router
}

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})

afterEach(() => {
  host?.restore()
  host = undefined
  localStorage.clear()
  useAuth().currentUser.value = null
  document.body.innerHTML = ''
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('active entries', () => {
  it.each([
    ['/', '/', true],
    ['/', '/invoices', false],
    ['/invoices', '/invoices/new', true],
    ['/invoices', '/invoices/12', true],
    ['/customers', '/invoices', false],
  ])('entry %s on %s: %s', (entry, path, active) => {
    expect(isEntryActive(entry, path)).toBe(active)
  })

  it.each([
    ['/', 0, false],
    ['/invoices/new', 1, false],
    ['/quotes/4', 2, false],
    ['/customers', 3, false],
    ['/settings', 4, true],
    ['/products', 4, true],
    ['/nowhere', 0, false],
  ])('on %s the indicator stands under slot %i', (path, slot, more) => {
    expect(indicatorSlot(path)).toBe(slot)
    expect(isMoreActive(path)).toBe(more)
  })
})

describe('Notification', () => {
  beforeEach(() => vi.useFakeTimers())

  const shown = () => document.body.querySelector('[data-test="snackbar-message"]')?.textContent ?? null
  const press = (selector: string) => document.body.querySelector<HTMLElement>(selector)?.click()

  async function snackbar() {
    const wrapper = mount(Notification, { attachTo: document.body })
    await nextTick()
    return wrapper
  }

  it('shows two messages one after the other, 4000 ms each with a 150 ms gap', async () => {
    await snackbar()
    const { success, error } = useNotification()
    success('Saved')
    error('Failed')
    await nextTick()
    expect(shown()).toBe('Saved')
    await vi.advanceTimersByTimeAsync(4000)
    expect(shown()).toBeNull()
    await vi.advanceTimersByTimeAsync(150)
    expect(shown()).toBe('Failed')
    await vi.advanceTimersByTimeAsync(4000)
    expect(shown()).toBeNull()
  })

  it('shows a message sent during the gap at once, ahead of the queued ones', async () => {
    await snackbar()
    const { notify } = useNotification()
    notify('first')
    notify('queued')
    await vi.advanceTimersByTimeAsync(4050)
    notify('during the gap')
    await nextTick()
    expect(shown()).toBe('during the gap')
    await vi.advanceTimersByTimeAsync(4150)
    expect(shown()).toBe('queued')
  })

  it('keeps a message of duration 0 until it is closed', async () => {
    await snackbar()
    useNotification().notify({ message: 'Sticky', duration: 0 })
    await vi.advanceTimersByTimeAsync(60_000)
    expect(shown()).toBe('Sticky')
    press('[data-test="snackbar-close"]')
    await nextTick()
    expect(shown()).toBeNull()
  })

  it('runs the action, then dismisses', async () => {
    await snackbar()
    const onClick = vi.fn()
    useNotification().info('Restored', { label: 'Undo', onClick })
    await nextTick()
    press('[data-test="snackbar-action"]')
    await nextTick()
    expect(onClick).toHaveBeenCalledOnce()
    expect(shown()).toBeNull()
  })

  it('announces itself politely', async () => {
    await snackbar()
    const region = document.body.querySelector('[data-test="snackbar-region"]')
    expect(region?.getAttribute('role')).toBe('status')
    expect(region?.getAttribute('aria-live')).toBe('polite')
  })

  it('stops listening when it goes', async () => {
    const wrapper = await snackbar()
    wrapper.unmount()
    useNotification().notify('nobody listens')
    await nextTick()
    expect(shown()).toBeNull()
  })
})

describe('Sidebar', () => {
  it('marks the entry of the current path', async () => {
    loggedInHost()
    const router = await routerAt('/invoices/new')
    const wrapper = mount(Sidebar, { global: { plugins: [router] } })
    expect(wrapper.get('[data-test="sidebar-invoices"]').attributes('aria-current')).toBe('page')
    expect(wrapper.get('[data-test="sidebar-home"]').attributes('aria-current')).toBeUndefined()
  })

  it('the lock entry empties the key slot, clears the login and ends on the unlock screen', async () => {
    loggedInHost()
    const router = await routerAt('/customers')
    const wrapper = mount(Sidebar, { global: { plugins: [router] } })
    await wrapper.get('[data-test="sidebar-lock"]').trigger('click')
    await flushPromises()
    expect(host!.commands()).toContain('lock_vault')
    expect(router.currentRoute.value.path).toBe('/auth')
    expect(localStorage.getItem('isAuthenticated')).toBeNull()
    expect(useAuth().currentUser.value).toBeNull()

    await router.push('/customers')
    expect(router.currentRoute.value.path).toBe('/auth')
  })
})

describe('BottomNavigation', () => {
  it('marks "More" on a sheet entry and opens its sheet', async () => {
    loggedInHost()
    const router = await routerAt('/settings')
    const wrapper = mount(BottomNavigation, { global: { plugins: [router] }, attachTo: document.body })
    await nextTick()
    expect(wrapper.get('[data-test="bottom-indicator"]').attributes('data-slot')).toBe('4')
    expect(wrapper.get('[data-test="bottom-more"]').classes()).toContain('text-accent')
    await wrapper.get('[data-test="bottom-more"]').trigger('click')
    expect(document.body.querySelector('[data-test="more-sheet"]')).not.toBeNull()
    document.body.querySelector<HTMLElement>('[data-test="more-sheet-scrim"]')?.click()
    await nextTick()
    expect(document.body.querySelector('[data-test="more-sheet"]')).toBeNull()
  })

  it('navigates from the sheet and closes it', async () => {
    loggedInHost()
    const router = await routerAt('/')
    const wrapper = mount(BottomNavigation, { global: { plugins: [router] }, attachTo: document.body })
    await wrapper.get('[data-test="bottom-more"]').trigger('click')
    document.body.querySelector<HTMLElement>('[data-test="sheet-settings"]')?.click()
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/settings')
    expect(document.body.querySelector('[data-test="more-sheet"]')).toBeNull()
  })
})

describe('SearchDropdown', () => {
  const ACME: SearchResult = { id: 5, type: 'customer', title: 'Acme', subtitle: 'Berlin' }

  async function searchBox() {
    loggedInHost()
    useAuth().currentUser.value = { id: 3, name: 'Ada' }
    const router = await routerAt('/')
    const wrapper = mount(SearchDropdown, { global: { plugins: [router] }, attachTo: document.body })
    return { router, wrapper, field: wrapper.get<HTMLInputElement>('[data-test="search-input"]') }
  }

  it('Ctrl+K focuses the field from anywhere', async () => {
    const { field } = await searchBox()
    const event = new KeyboardEvent('keydown', { key: 'k', ctrlKey: true, bubbles: true, cancelable: true })
    document.body.dispatchEvent(event)
    expect(document.activeElement).toBe(field.element)
    expect(event.defaultPrevented).toBe(true)
  })

  it('opens the chosen customer highlighted in the customer list', async () => {
    vi.useFakeTimers()
    search.answer = [ACME]
    const { router, wrapper, field } = await searchBox()
    field.element.value = 'ac'
    await field.trigger('input')
    await vi.advanceTimersByTimeAsync(200)
    expect(wrapper.findAll('[data-test="search-result"]')).toHaveLength(1)
    expect(wrapper.get('[data-test="search-result"]').text()).toContain('Customer')

    await field.trigger('keydown', { key: 'Enter' })
    expect(router.currentRoute.value.path).toBe('/')
    await field.trigger('keydown', { key: 'ArrowDown' })
    await field.trigger('keydown', { key: 'Enter' })
    await vi.runAllTimersAsync()
    await flushPromises()
    expect(router.currentRoute.value.fullPath).toBe('/customers?highlight=5')
    expect(field.element.value).toBe('')
    expect(wrapper.find('[data-test="search-results"]').exists()).toBe(false)
  })

  it.each([
    ['Escape', (field: Pick<DOMWrapper<HTMLInputElement>, 'trigger'>) => field.trigger('keydown', { key: 'Escape' })],
    ['a click outside', () => document.body.dispatchEvent(new MouseEvent('click', { bubbles: true }))],
  ])('after closing with %s, focusing the field reopens the list of the last results', async (_name, closeBox) => {
    vi.useFakeTimers()
    search.answer = [ACME]
    const { wrapper, field } = await searchBox()
    field.element.value = 'ac'
    await field.trigger('input')
    await vi.advanceTimersByTimeAsync(200)
    await closeBox(field)
    await flushPromises()
    expect(wrapper.find('[data-test="search-results"]').exists()).toBe(false)
    expect(field.element.value).toBe('')
    await field.trigger('focus')
    expect(wrapper.findAll('[data-test="search-result"]').map((row) => row.text())).toEqual([expect.stringContaining('Acme')])
  })

  it('shows "No results found" for a search without matches', async () => {
    vi.useFakeTimers()
    search.answer = []
    const { wrapper, field } = await searchBox()
    field.element.value = 'zz'
    await field.trigger('input')
    await vi.advanceTimersByTimeAsync(200)
    expect(wrapper.get('[data-test="search-no-results"]').text()).toBe('No results found')
  })
})

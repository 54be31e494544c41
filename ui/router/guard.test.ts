import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { createMemoryHistory } from 'vue-router'
import { defineComponent } from 'vue'
import { createAppRouter } from './index'
import { routes as appRoutes, type AppRouteRecord } from './routes'
import { useAuth } from '../composables/useAuth'
import { installFakeHost, type FakeHost } from '../test/fakeHost'
import { setIpcTransport } from '../services/ipc'

const Screen = defineComponent({ render: () => null })

const TABLE: AppRouteRecord[] = [
  { path: '/setup', name: 'setup', component: Screen, meta: { requiresAuth: false, isSetup: true } },
  { path: '/auth', name: 'auth', component: Screen, meta: { requiresAuth: false } },
  { path: '/onboarding', name: 'onboarding', component: Screen, meta: { requiresAuth: false, isOnboarding: true } },
  { path: '/', name: 'home', component: Screen, meta: { requiresAuth: true } },
  { path: '/customers', name: 'customers', component: Screen, meta: { requiresAuth: true } },
  { path: '/invoices/:id', name: 'edit-invoice', component: Screen, meta: { requiresAuth: true } },
]

const ALICE = { id: 7, name: 'Alice' }

interface HostState {
  unlocked?: boolean | Error
  vault?: boolean | Error
  oldKey?: boolean
}

function startHost({ unlocked = false, vault = true, oldKey = false }: HostState): FakeHost {
  return installFakeHost({
    is_vault_unlocked: unlocked,
    vault_exists: vault,
    old_key_exists: oldKey,
    'plugin:store|load': 1,
    'plugin:store|get': [null, false],
  })
}

function storeLogin(isAuthenticated: string | null, user: string | null = JSON.stringify(ALICE)) {
  if (isAuthenticated !== null) localStorage.setItem('isAuthenticated', isAuthenticated)
  if (user !== null) localStorage.setItem('user', user)
}

async function navigate(path: string, routes: AppRouteRecord[] = TABLE) {
  const router = createAppRouter(createMemoryHistory(), routes)
  await router.push(path)
  return router.currentRoute.value
}

let host: FakeHost | undefined

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  host?.restore()
  host = undefined
  localStorage.clear()
  useAuth().currentUser.value = null
  vi.restoreAllMocks()
})

interface GuardCase {
  name: string
  login: string | null
  user?: string | null
  host: HostState
  to: string
  endsAt: string
  loggedIn: boolean
}

const CASES: GuardCase[] = [
  { name: 'nobody logged in, a protected screen', login: null, host: {}, to: '/', endsAt: '/auth', loggedIn: false },
  { name: 'nobody logged in, the unlock screen', login: null, host: {}, to: '/auth', endsAt: '/auth', loggedIn: false },
  { name: 'nobody logged in, onboarding', login: null, host: {}, to: '/onboarding', endsAt: '/onboarding', loggedIn: false },
  { name: 'nobody logged in, set-up', login: null, host: {}, to: '/setup', endsAt: '/setup', loggedIn: false },
  { name: 'a value other than "true"', login: 'yes', host: { unlocked: true }, to: '/customers', endsAt: '/auth', loggedIn: false },
  { name: 'logged in and unlocked', login: 'true', host: { unlocked: true }, to: '/customers', endsAt: '/customers', loggedIn: true },
  { name: 'logged in, a record screen', login: 'true', host: { unlocked: true }, to: '/invoices/12', endsAt: '/invoices/12', loggedIn: true },
  { name: 'stored login over a locked key slot', login: 'true', host: { unlocked: false }, to: '/', endsAt: '/auth', loggedIn: false },
  { name: 'the lock check fails', login: 'true', host: { unlocked: new Error('bridge down') }, to: '/', endsAt: '/auth', loggedIn: false },
  { name: 'logged in, the unlock screen', login: 'true', host: { unlocked: true }, to: '/auth', endsAt: '/', loggedIn: true },
  { name: 'logged in, onboarding', login: 'true', host: { unlocked: true }, to: '/onboarding', endsAt: '/', loggedIn: true },
  { name: 'logged in, set-up', login: 'true', host: { unlocked: true }, to: '/setup', endsAt: '/', loggedIn: true },
  { name: 'legacy key only, a protected screen', login: null, host: { vault: false, oldKey: true }, to: '/', endsAt: '/setup', loggedIn: false },
  { name: 'legacy key only, an unknown path', login: null, host: { vault: false, oldKey: true }, to: '/nowhere', endsAt: '/setup', loggedIn: false },
  { name: 'legacy key only, the unlock screen', login: null, host: { vault: false, oldKey: true }, to: '/auth', endsAt: '/auth', loggedIn: false },
  { name: 'no vault and no legacy key', login: null, host: { vault: false }, to: '/customers', endsAt: '/auth', loggedIn: false },
  { name: 'an unknown path opens unguarded', login: null, host: { vault: false }, to: '/nowhere', endsAt: '/nowhere', loggedIn: false },
  { name: 'logged in but every vault file gone', login: 'true', host: { unlocked: true, vault: false }, to: '/', endsAt: '/auth', loggedIn: false },
  { name: 'logged in, vault gone, legacy key left', login: 'true', host: { unlocked: true, vault: false, oldKey: true }, to: '/', endsAt: '/setup', loggedIn: false },
  { name: 'logged in, the vault check fails', login: 'true', host: { unlocked: true, vault: new Error('io') }, to: '/', endsAt: '/auth', loggedIn: false },
  { name: 'nobody logged in, the vault check fails', login: null, host: { vault: new Error('io') }, to: '/', endsAt: '/auth', loggedIn: false },
  { name: 'the vault check fails on an unknown path', login: null, host: { vault: new Error('io') }, to: '/nowhere', endsAt: '/nowhere', loggedIn: false },
  { name: 'a stored user that is not JSON', login: 'true', user: '{broken', host: { unlocked: true }, to: '/', endsAt: '/auth', loggedIn: false },
  { name: 'a stored user that is not a record', login: 'true', user: '42', host: { unlocked: true }, to: '/auth', endsAt: '/auth', loggedIn: false },
]

describe('authGuard', () => {
  it.each([
    ['/customers', 'customers'],
    ['/products', 'products'],
  ])('guards the record screen %s of the program’s own table', async (path, name) => {
    host = startHost({ unlocked: true })
    storeLogin('true')
    expect((await navigate(path, appRoutes)).name).toBe(name)
    host.restore()
    localStorage.clear()
    useAuth().currentUser.value = null
    host = startHost({})
    expect((await navigate(path, appRoutes)).fullPath).toBe('/auth')
  })

  it.each(CASES)('$name: $to ends at $endsAt', async (c) => {
    host = startHost(c.host)
    storeLogin(c.login, c.user === undefined ? JSON.stringify(ALICE) : c.user)

    const route = await navigate(c.to)

    expect(route.fullPath).toBe(c.endsAt)
    const { currentUser } = useAuth()
    if (c.loggedIn) {
      expect(localStorage.getItem('isAuthenticated')).toBe('true')
      expect(currentUser.value).toEqual(ALICE)
    } else if (c.login === 'true') {
      // Whatever ended the login cleared all of it.
      expect(localStorage.getItem('isAuthenticated')).toBeNull()
      expect(localStorage.getItem('user')).toBeNull()
      expect(currentUser.value).toBeNull()
    }
  })

  it('logs the locked-vault finding with its fixed text', async () => {
    host = startHost({ unlocked: false })
    storeLogin('true')
    await navigate('/')
    expect(console.warn).toHaveBeenCalledWith('Vault is locked but localStorage says authenticated - clearing auth state')
  })

  it('asks the host in order and never for the entry screens', async () => {
    host = startHost({ unlocked: true })
    storeLogin('true')
    await navigate('/customers')
    expect(host.commands()).toEqual([
      'is_vault_unlocked', 'vault_exists', 'old_key_exists', 'plugin:store|load', 'plugin:store|get', 'plugin:store|get',
    ])

    host.restore()
    localStorage.clear()
    host = startHost({})
    await navigate('/auth')
    expect(host.commands()).toEqual([])
  })

  it('sends the lock check and the vault checks together, before either is answered', async () => {
    const asked: string[] = []
    let answer: () => void = () => {}
    const answered = new Promise<void>((resolve) => (answer = resolve))
    const ANSWERS: Record<string, unknown> = {
      is_vault_unlocked: true, vault_exists: true, old_key_exists: false, 'plugin:store|load': 1, 'plugin:store|get': [null, false],
    }
    const restore = setIpcTransport(async (command) => {
      asked.push(command)
      await answered
      return ANSWERS[command]
    })
    try {
      storeLogin('true')
      const route = navigate('/customers')
      await flushPromises()
      expect(asked).toEqual(['is_vault_unlocked', 'vault_exists', 'old_key_exists', 'plugin:store|load'])
      answer()
      expect((await route).fullPath).toBe('/customers')
    } finally {
      restore()
    }
  })

  it('asks again on every navigation', async () => {
    host = startHost({ unlocked: true })
    storeLogin('true')
    const router = createAppRouter(createMemoryHistory(), TABLE)
    await router.push('/')
    await router.push('/customers')
    expect(host.commands().filter((command) => command === 'vault_exists')).toHaveLength(2)
    expect(host.commands().filter((command) => command === 'is_vault_unlocked')).toHaveLength(2)
  })

  it('keeps a user already in memory', async () => {
    host = startHost({ unlocked: true })
    storeLogin('true', JSON.stringify({ id: 9, name: 'Stored' }))
    useAuth().currentUser.value = { id: 3, name: 'In memory' }
    await navigate('/')
    expect(useAuth().currentUser.value).toEqual({ id: 3, name: 'In memory' })
  })

  describe('with screens missing from the table', () => {
    const onlyHome = TABLE.filter((route) => route.name === 'home')

    it('refuses a protected screen when the unlock screen is absent', async () => {
      host = startHost({})
      const router = createAppRouter(createMemoryHistory(), onlyHome)
      await router.push('/')
      expect(router.currentRoute.value.matched).toHaveLength(0)
    })

    it('opens an unmatched path when the set-up screen is absent', async () => {
      host = startHost({ vault: false, oldKey: true })
      const route = await navigate('/nowhere', [])
      expect(route.fullPath).toBe('/nowhere')
      expect(route.matched).toHaveLength(0)
    })
  })
})

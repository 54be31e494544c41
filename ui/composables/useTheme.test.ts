import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick } from 'vue'
import { mount } from '@vue/test-utils'
import type { FakeHost } from '../test/fakeHost'


let host: FakeHost
let schemeListeners: ((event: { matches: boolean }) => void)[] = []

function systemPrefersDark(dark: boolean) {
  schemeListeners = []
  vi.spyOn(window, 'matchMedia').mockImplementation(
    () =>
      ({
        matches: dark,
        addEventListener: (_type: string, listener: (event: { matches: boolean }) => void) => schemeListeners.push(listener),
        removeEventListener: vi.fn(),
      }) as unknown as MediaQueryList,
  )
}

const backgrounds = () =>
  host.calls.filter((call) => call.command === 'plugin:window|set_background_color').map((call) => call.args.value)

// The theme state lives in its module, so each test loads fresh copies.
beforeEach(async () => {
  vi.useFakeTimers()
  // The IPC module must be the one the freshly loaded theme module sees.
  vi.resetModules()
  const ipc = await import('../services/ipc')
  const calls: FakeHost['calls'] = []
  const restore = ipc.setIpcTransport(async (command, args) => {
    calls.push({ command, args })
    return null
  })
  host = { calls, commands: () => calls.map((c) => c.command), restore }
})

afterEach(() => {
  host.restore()
  vi.useRealTimers()
  vi.restoreAllMocks()
  localStorage.clear()
  document.documentElement.removeAttribute('data-theme')
  document.documentElement.className = ''
})

async function freshTheme() {
  const ipc = await import('../services/ipc')
  const theme = await import('./useTheme')
  return { ipc, theme }
}

describe('theme', () => {
  it.each([
    ['dark stored', 'dark', false, 'dark', [0x19, 0x19, 0x19, 255]],
    ['light stored on a dark system', 'light', true, 'light', [255, 255, 255, 255]],
    ['system on a dark system', 'system', true, 'dark', [0x19, 0x19, 0x19, 255]],
    ['an unknown value on a dark system', 'sepia', true, 'dark', [0x19, 0x19, 0x19, 255]],
    ['nothing stored on a light system', null, false, 'light', [255, 255, 255, 255]],
  ])('initTheme with %s', async (_name, stored, systemDark, applied, background) => {
    if (stored !== null) localStorage.setItem('theme-preference', stored)
    systemPrefersDark(systemDark)
    const { theme } = await freshTheme()
    theme.initTheme()
    expect(document.documentElement.getAttribute('data-theme')).toBe(applied)
    await vi.advanceTimersByTimeAsync(0)
    expect(backgrounds()).toEqual([background])
  })

  it('marks the root for the switch and removes the mark 300 ms after the shell answered', async () => {
    systemPrefersDark(false)
    const { theme } = await freshTheme()
    theme.applyTheme(true)
    expect(document.documentElement.classList.contains('theme-transition')).toBe(true)
    await vi.advanceTimersByTimeAsync(299)
    expect(document.documentElement.classList.contains('theme-transition')).toBe(true)
    await vi.advanceTimersByTimeAsync(1)
    expect(document.documentElement.classList.contains('theme-transition')).toBe(false)
  })

  it('ignores a shell that refuses the window colour', async () => {
    systemPrefersDark(false)
    const { ipc, theme } = await freshTheme()
    ipc.setIpcTransport(async () => {
      throw 'Command plugin:window|set_background_color not allowed by ACL'
    })
    theme.applyTheme(true)
    await vi.advanceTimersByTimeAsync(300)
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark')
    expect(document.documentElement.classList.contains('theme-transition')).toBe(false)
  })

  it.each([
    ['system on a dark system', 'system', true, 'light'],
    ['system on a light system', 'system', false, 'dark'],
    ['dark', 'dark', false, 'light'],
    ['light', 'light', true, 'dark'],
  ])('toggling from %s stores %s', async (_name, stored, systemDark, next) => {
    localStorage.setItem('theme-preference', stored)
    systemPrefersDark(systemDark)
    const { theme } = await freshTheme()
    theme.initTheme()
    theme.useTheme().toggleTheme()
    expect(localStorage.getItem('theme-preference')).toBe(next)
    expect(document.documentElement.getAttribute('data-theme')).toBe(next)
  })

  it('re-applies a system scheme change while a component uses the theme', async () => {
    systemPrefersDark(false)
    const { theme } = await freshTheme()
    theme.initTheme()
    const User = defineComponent({
      setup() {
        const { currentTheme } = theme.useTheme()
        return () => h('span', currentTheme.value)
      },
    })
    const wrapper = mount(User)
    await nextTick()
    expect(wrapper.text()).toBe('light')
    for (const listener of schemeListeners) listener({ matches: true })
    await nextTick()
    expect(wrapper.text()).toBe('dark')
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark')
    wrapper.unmount()
  })
})

describe('sidebar state', () => {
  it.each([
    ['"true"', 'true', true],
    ['"false"', 'false', false],
    ['anything else', 'yes', false],
    ['nothing', null, false],
  ])('starts minimised from %s: %s', async (_name, stored, minimised) => {
    if (stored !== null) localStorage.setItem('sidebar-minimized', stored)
    vi.resetModules()
    const { useSidebar } = await import('./useSidebar')
    expect(useSidebar().isMinimized.value).toBe(minimised)
  })

  it('toggling stores "true" and "false"', async () => {
    vi.resetModules()
    const { useSidebar } = await import('./useSidebar')
    const { isMinimized, toggle } = useSidebar()
    toggle()
    expect(isMinimized.value).toBe(true)
    expect(localStorage.getItem('sidebar-minimized')).toBe('true')
    toggle()
    expect(localStorage.getItem('sidebar-minimized')).toBe('false')
  })
})

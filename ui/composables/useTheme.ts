// Light, dark or following the system. `initTheme` runs at start-up before
// anything is drawn; components that use the theme keep it applied while the
// mode or the system scheme changes.
import { computed, getCurrentInstance, onMounted, ref, watch } from 'vue'
import { window as shellWindow } from '../services/host'
import type { Rgba } from '../services/host/window'
import { readStorage, writeStorage } from './auth/storage'
import { latestAnswer } from '../utils/latestAnswer'

export type ThemeMode = 'light' | 'dark' | 'system'

export const THEME_STORAGE_KEY = 'theme-preference'
const DARK_QUERY = '(prefers-color-scheme: dark)'
const TRANSITION_CLASS = 'theme-transition'
const TRANSITION_MS = 300

// Window background as RGBA, matching --color-background of each theme.
const WINDOW_BACKGROUND: Record<'dark' | 'light', Rgba> = { dark: [0x19, 0x19, 0x19, 255], light: [0xff, 0xff, 0xff, 255] }

const themeMode = ref<ThemeMode>('system')
const systemDark = ref(false)
let watchedQuery: MediaQueryList | null = null
const applies = latestAnswer()
let appliedDark: boolean | null = null

function isThemeMode(value: unknown): value is ThemeMode {
  return value === 'light' || value === 'dark' || value === 'system'
}

function effectiveDark(): boolean {
  return themeMode.value === 'dark' || (themeMode.value === 'system' && systemDark.value)
}

/** Puts a theme into effect: the root's data-theme and the window background. */
export function applyTheme(dark: boolean): void {
  if (typeof document === 'undefined') return
  const root = document.documentElement
  const current = applies.take()
  appliedDark = dark
  root.classList.add(TRANSITION_CLASS)
  root.setAttribute('data-theme', dark ? 'dark' : 'light')
  // Best effort: a shell that refuses the colour changes nothing else.
  shellWindow
    .setBackgroundColor(dark ? WINDOW_BACKGROUND.dark : WINDOW_BACKGROUND.light)
    .catch(() => undefined)
    .finally(() => {
      setTimeout(() => {
        // A later switch owns the mark now; it removes it itself.
        if (current()) root.classList.remove(TRANSITION_CLASS)
      }, TRANSITION_MS)
    })
}

export function initTheme(): void {
  const stored = readStorage(THEME_STORAGE_KEY)
  if (isThemeMode(stored)) themeMode.value = stored
  if (typeof window !== 'undefined' && typeof window.matchMedia === 'function') {
    const query = window.matchMedia(DARK_QUERY)
    systemDark.value = query.matches
    if (watchedQuery !== query) {
      watchedQuery?.removeEventListener('change', onSystemSchemeChange)
      query.addEventListener('change', onSystemSchemeChange)
      watchedQuery = query
    }
  }
  applyTheme(effectiveDark())
}

function onSystemSchemeChange(event: MediaQueryListEvent): void {
  systemDark.value = event.matches
}

function setTheme(mode: ThemeMode): void {
  themeMode.value = mode
  writeStorage(THEME_STORAGE_KEY, mode)
  applyTheme(effectiveDark())
}

function toggleTheme(): void {
  if (themeMode.value === 'system') setTheme(systemDark.value ? 'light' : 'dark')
  else setTheme(themeMode.value === 'dark' ? 'light' : 'dark')
}

const isDark = computed(effectiveDark)
const currentTheme = computed(() => (isDark.value ? 'dark' : 'light'))

export function useTheme() {
  if (getCurrentInstance()) {
    onMounted(initTheme)
    // Stops with the component that asked for it. setTheme has already applied
    // its own change, so only a theme not yet in effect is applied here.
    watch(isDark, (dark) => {
      if (dark !== appliedDark) applyTheme(dark)
    })
  }
  return { themeMode, isDark, currentTheme, setTheme, toggleTheme }
}

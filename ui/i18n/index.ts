// The text service: one vue-i18n instance (composition mode) for the whole
// interface. Screens, widgets and the PDF builder translate through its global
// `t` and read its global `locale`; the dictionaries are compiled at build time.
import { createI18n } from 'vue-i18n'
import en from './locales/en.json'
import de from './locales/de.json'

export const LOCALE_STORAGE_KEY = 'locale'
export const FALLBACK_LOCALE = 'en'
export type Locale = 'en' | 'de'

/** The stored language when it is any non-empty text (an unknown code falls back to English texts). */
export function storedLocale(): string {
  try {
    const value = globalThis.localStorage?.getItem(LOCALE_STORAGE_KEY)
    return value ? value : FALLBACK_LOCALE
  } catch {
    return FALLBACK_LOCALE
  }
}

export function createTextService(locale: string = storedLocale()) {
  return createI18n({
    legacy: false,
    locale,
    fallbackLocale: FALLBACK_LOCALE,
    messages: { en, de },
    // An unknown stored code is a supported situation, not a fault worth a warning.
    fallbackWarn: false,
    missingWarn: false,
  })
}

export const i18n = createTextService()

/** Switches every text at once and remembers the choice for the next start. */
export function setLocale(code: Locale): void {
  i18n.global.locale.value = code
  try {
    localStorage.setItem(LOCALE_STORAGE_KEY, code)
  } catch (error) {
    console.error('Failed to store locale:', error)
  }
}

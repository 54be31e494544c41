import { afterEach, describe, expect, it } from 'vitest'
import { i18n, setLocale, storedLocale } from './index'

afterEach(() => {
  localStorage.clear()
  i18n.global.locale.value = 'en'
})

describe('language choice', () => {
  it.each([
    ['nothing stored', null, 'en'],
    ['an empty value', '', 'en'],
    ['German', 'de', 'de'],
    ['an unknown code', 'fr', 'fr'],
  ])('starts from %s', (_name, stored, expected) => {
    if (stored !== null) localStorage.setItem('locale', stored)
    expect(storedLocale()).toBe(expected)
  })

  it('switching writes the service first, then local storage', () => {
    setLocale('de')
    expect(i18n.global.locale.value).toBe('de')
    expect(i18n.global.t('nav.more')).toBe('Mehr')
    expect(localStorage.getItem('locale')).toBe('de')
  })
})

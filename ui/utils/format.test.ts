import { afterEach, describe, expect, it } from 'vitest'
import { i18n } from '../i18n'
import { formatCurrency, formatListDate, intlLocale, monthStart } from './format'

describe('intlLocale', () => {
  it.each([
    ['en', 'en-US'],
    ['de', 'de-DE'],
    ['fr', 'en-US'],
    ['', 'en-US'],
  ])('%j gives %s', (language, locale) => {
    expect(intlLocale(language)).toBe(locale)
  })
})

describe('formatCurrency', () => {
  afterEach(() => {
    i18n.global.locale.value = 'en'
  })

  it.each([
    { amount: 5, currency: 'EUR', language: 'de', text: '5,00\u00a0€' },
    { amount: 5, currency: 'USD', language: 'en', text: '$5.00' },
    { amount: 1234.5, currency: 'EUR', language: 'en', text: '€1,234.50' },
    { amount: 1234.5, currency: 'EUR', language: 'de', text: '1.234,50\u00a0€' },
    { amount: 5, currency: 'USD', language: 'fr', text: '$5.00' },
    { amount: 1.005, currency: 'CHF', language: 'en', text: 'CHF\u00a01.01' },
    { amount: 1500, currency: 'JPY', language: 'en', text: '¥1,500' },
  ])('$amount $currency in $language is $text', ({ amount, currency, language, text }) => {
    expect(formatCurrency(amount, currency, language)).toBe(text)
  })

  // Unrounded totals that cancel out (two invoices and their cancellations)
  // sum to a tiny residue either side of zero; what rounds to zero is zero.
  it.each([
    { amount: -7.105427357601002e-15, language: 'de', text: '0,00\u00a0€' },
    { amount: -7.105427357601002e-15, language: 'en', text: '€0.00' },
    { amount: -0.004, language: 'de', text: '0,00\u00a0€' },
    { amount: -0, language: 'de', text: '0,00\u00a0€' },
    { amount: -0.005, language: 'de', text: '-0,01\u00a0€' },
    { amount: -1234.5, language: 'de', text: '-1.234,50\u00a0€' },
    { amount: -5, language: 'en', text: '-€5.00' },
  ])('writes $amount in $language as $text', ({ amount, language, text }) => {
    expect(formatCurrency(amount, 'EUR', language)).toBe(text)
  })

  it('writes euro when no currency is given and follows the current language', () => {
    i18n.global.locale.value = 'de'
    expect(formatCurrency(5)).toBe('5,00\u00a0€')
    i18n.global.locale.value = 'en'
    expect(formatCurrency(5)).toBe('€5.00')
  })

  it.each([
    ['left out', undefined],
    ['NULL, as a stored column reads', null],
    ['empty', ''],
  ])('writes euro when the currency is %s', (_case, currency) => {
    expect(formatCurrency(19.5, currency, 'de')).toBe('19,50\u00a0€')
  })
})

describe('calendar dates in lists and charts, whatever the time zone', () => {
  const zone = process.env.TZ
  afterEach(() => {
    process.env.TZ = zone
  })

  const ZONES = ['UTC', 'America/Los_Angeles', 'Pacific/Kiritimati', 'Pacific/Pago_Pago']

  it.each(ZONES)('writes 2025-01-05 as "Jan 5, 2025" and "5. Jan. 2025" in %s', (tz) => {
    process.env.TZ = tz
    expect(formatListDate('2025-01-05', 'en')).toBe('Jan 5, 2025')
    expect(formatListDate('2025-01-05', 'de')).toBe('5. Jan. 2025')
    expect(formatListDate('2025-12-31T00:00:00Z', 'en')).toBe('Dec 31, 2025')
  })

  it.each([null, undefined, ''])('writes %j as "-"', (empty) => {
    expect(formatListDate(empty, 'en')).toBe('-')
  })

  it.each(ZONES)('takes "2026-12" as the first of December in %s', (tz) => {
    process.env.TZ = tz
    const first = monthStart('2026-12')
    expect([first.getFullYear(), first.getMonth(), first.getDate()]).toEqual([2026, 11, 1])
  })
})

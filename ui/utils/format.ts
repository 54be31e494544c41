// Money on screen and in the PDF documents is written by one helper, so every
// amount follows the interface language and the currency's own fraction digits.
import { i18n } from '../i18n'
import { calendarDay } from './clock'

/** The number-formatting locale of an interface language ("en-US" for anything unknown). */
export function intlLocale(language?: string): string {
  const code = language ?? String(i18n.global.locale.value)
  if (code === 'de') return 'de-DE'
  return 'en-US'
}

/**
 * An amount in a currency (euro when none is given), in the given or the current
 * interface language. Nothing is rounded beforehand: the formatter rounds to the
 * currency's standard fraction digits. A stored document's currency column may be
 * NULL or empty; that counts as not given rather than failing the whole screen.
 * An amount that rounds to zero is written without a sign: unrounded totals
 * that cancel out (invoices and their cancellations) sum to a residue like
 * -7e-15, which would otherwise read "-0,00 €".
 */
export function formatCurrency(amount: number, currency?: string | null, language?: string): string {
  return new Intl.NumberFormat(intlLocale(language), {
    style: 'currency',
    currency: currency || 'EUR',
    currencyDisplay: 'narrowSymbol',
    signDisplay: 'negative',
  }).format(amount)
}

/**
 * A stored calendar date in the language's medium form with an abbreviated month
 * ("Jan 5, 2025", "5. Jan. 2025"); "-" when empty. The date is built as a local
 * day, so no time zone moves it to the day before.
 */
export function formatListDate(text: string | null | undefined, language?: string): string {
  if (!text) return '-'
  const day = calendarDay(text)
  if (!day) return text
  return day.toLocaleDateString(intlLocale(language), { year: 'numeric', month: 'short', day: 'numeric' })
}

/**
 * The first day of a "yyyy-MM" month as a local date. Parsed as an ISO text it
 * would be midnight UTC, which west of UTC is still the previous month.
 */
export function monthStart(month: string): Date {
  const [year, number] = month.split('-').map(Number)
  return new Date(year, (number || 1) - 1, 1)
}

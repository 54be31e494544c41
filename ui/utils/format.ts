// Money on screen and in the PDF documents is written by one helper, so every
// amount follows the interface language and the currency's own fraction digits.
import { i18n } from '../i18n'

/** The number-formatting locale of an interface language ("en-US" for anything unknown). */
export function intlLocale(language?: string): string {
  const code = language ?? String(i18n.global.locale.value)
  if (code === 'de') return 'de-DE'
  return 'en-US'
}

/**
 * An amount in a currency (euro when none is given), in the given or the current
 * interface language. Nothing is rounded beforehand: the formatter rounds to the
 * currency's standard fraction digits.
 */
export function formatCurrency(amount: number, currency = 'EUR', language?: string): string {
  return new Intl.NumberFormat(intlLocale(language), {
    style: 'currency',
    currency,
    currencyDisplay: 'narrowSymbol',
  }).format(amount)
}

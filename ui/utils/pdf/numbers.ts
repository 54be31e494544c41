// Number forms of the PDF documents. The gross total printed on the page and the
// amount in the payment QR code both pass through `roundToCents`, so they agree
// to the cent (a binary `toFixed(2)` turns 1.605 into "1.60" while the money
// formatter prints 1.61).
import { formatCurrency } from '../format'

/** Money in the document's currency and language. */
export function formatMoney(amount: number, currency: string, locale: string): string {
  return formatCurrency(amount, currency, locale)
}

/**
 * The amount rounded to two decimals on its shortest decimal form, an exact tie
 * going away from zero: 1.605 gives 1.61, 0.125 gives 0.13, -0.125 gives -0.13.
 * This is the rounding the money formatter applies to the same value.
 */
export function roundToCents(amount: number): number {
  if (!Number.isFinite(amount)) return amount
  const sign = amount < 0 ? -1 : 1
  const [digits, exponent = '0'] = Math.abs(amount).toString().split('e')
  // Moving the decimal point in the text, not by multiplying, keeps 1.605 at
  // 160.5 instead of 160.49999999999997.
  const hundredths = Math.round(Number(`${digits}e${Number(exponent) + 2}`))
  return sign * Number(`${hundredths}e-2`)
}

/** Two decimals with a point and no grouping, rounded by `roundToCents` (1234.5 gives "1234.50"). */
export function centsText(amount: number): string {
  return roundToCents(amount).toFixed(2)
}

/** The shortest plain decimal form with a point and no grouping (1, 2.5, 7.5), never an exponent. */
export function plainNumber(value: number): string {
  const text = String(value)
  if (!/e/i.test(text)) return text
  return value.toLocaleString('en-US', { useGrouping: false, maximumFractionDigits: 20 })
}

// Numbers as users type them into amount, quantity and percentage fields, and
// as those fields show a stored number again. Both a comma and a dot are read
// as the decimal separator; a text that could mean two different numbers, or
// none, is refused rather than guessed, so a typed amount is never stored as
// another amount.

/** The decimal separator of the interface language: a comma in German, else a dot. */
export function decimalSeparator(locale: string): ',' | '.' {
  return locale.startsWith('de') ? ',' : '.'
}

const BLANK_GROUP = /[ \u00a0\u202f]/
const ALLOWED = /^[0-9., \u00a0\u202f]+$/

/** Digits with the given separator between groups of three, the first group not led by a zero. */
function groupedDigits(text: string, separator: string): string | null {
  const groups = text.split(separator)
  if (groups.length < 2) return null
  const [first, ...rest] = groups
  if (!/^[1-9][0-9]{0,2}$/.test(first) || !rest.every((group) => /^[0-9]{3}$/.test(group))) return null
  return groups.join('')
}

/** The digits of an integer part: plain, or grouped by one kind of separator (the given one or blanks). */
function integerDigits(text: string, separator: string | null): string | null {
  if (/^[0-9]*$/.test(text)) return text
  if (separator !== null && !BLANK_GROUP.test(text)) return groupedDigits(text, separator)
  if (separator !== null && text.includes(separator)) return null
  return groupedDigits(text.replace(/[\u00a0\u202f]/g, ' '), ' ')
}

/** Whether "1.234" style text could be one thousand and more with that separator between groups. */
function couldBeGrouping(whole: string, fraction: string): boolean {
  if (!/^[0-9]{3}$/.test(fraction)) return false
  return /^[1-9][0-9]{0,2}$/.test(whole) || groupedDigits(whole.replace(/[\u00a0\u202f]/g, ' '), ' ') !== null
}

/**
 * The number a field's text means in the interface language `locale`.
 * Blank text gives `blank`; text that is not one readable number gives NaN.
 * Read: an optional sign, digits, one decimal separator ("," or "."), and
 * thousands grouped by the other separator or by blanks ("1.234,56",
 * "1,234.56", "1 234,5"). With a single separator followed by exactly three
 * digits ("1.234") only the language's own decimal separator is taken as
 * decimal; the other could be a thousands separator and is refused.
 */
export function readNumber<B = number>(text: string, locale: string, blank: B = 0 as B): number | B {
  let body = text.trim()
  if (body === '') return blank
  let sign = 1
  if (/^[-+\u2212]/.test(body)) {
    sign = body[0] === '+' ? 1 : -1
    body = body.slice(1)
  }
  if (!ALLOWED.test(body) || !/[0-9]/.test(body) || body !== body.trim()) return NaN

  const lastDot = body.lastIndexOf('.')
  const lastComma = body.lastIndexOf(',')
  let decimal: string | null = null
  let group: string | null = null
  if (lastDot >= 0 && lastComma >= 0) {
    decimal = lastDot > lastComma ? '.' : ','
    group = decimal === '.' ? ',' : '.'
  } else if (lastDot >= 0 || lastComma >= 0) {
    const separator = lastDot >= 0 ? '.' : ','
    if (body.split(separator).length > 2) {
      group = separator
    } else {
      const [whole, fraction] = body.split(separator)
      if (couldBeGrouping(whole, fraction) && separator !== decimalSeparator(locale)) return NaN
      decimal = separator
    }
  }

  let whole = body
  let fraction = ''
  if (decimal !== null) {
    const at = body.lastIndexOf(decimal)
    whole = body.slice(0, at)
    fraction = body.slice(at + 1)
    if (whole.includes(decimal) || !/^[0-9]*$/.test(fraction)) return NaN
  }
  const digits = integerDigits(whole, group)
  if (digits === null || (digits === '' && fraction === '')) return NaN
  const value = sign * Number(`${digits || '0'}.${fraction || '0'}`)
  // A typed "-0" is zero; a negative zero would be shown as "-0".
  return value === 0 ? 0 : value
}

/** A number as a field shows it for editing: no grouping, the language's decimal separator; NaN shows as blank. */
export function numberFieldText(value: number | null | undefined, locale: string): string {
  if (value === null || value === undefined || !Number.isFinite(value)) return ''
  let text = String(value)
  // Very small or large numbers print with an exponent, which a field would not read back.
  if (/e/i.test(text)) text = value.toFixed(20).replace(/\.?0+$/, '')
  return decimalSeparator(locale) === ',' ? text.replace('.', ',') : text
}

/** Whether two field numbers are the same, an unreadable field (NaN) being the same as another. */
export function sameFieldNumber(a: number, b: number): boolean {
  return a === b || (Number.isNaN(a) && Number.isNaN(b))
}

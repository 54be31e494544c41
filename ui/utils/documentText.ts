// Dates and placeholders of documents as the editors and the PDF builder print
// them. A calendar date is printed as written, with no shift by the time zone.

/** "yyyy-MM-dd" as 01.03.2025 in German or 03/01/2025 in English; the empty text gives "-". */
export function formatDocumentDate(text: string | null | undefined, language: string): string {
  if (!text) return '-'
  const match = /^(\d{4})-(\d{2})-(\d{2})/.exec(text)
  if (!match) return text
  const [, year, month, day] = match
  return language === 'de' ? `${day}.${month}.${year}` : `${month}/${day}/${year}`
}

/**
 * Replaces every occurrence of each placeholder, in the order given. The values are
 * put in literally (a "$&" or "$$" in a customer's name is printed as typed), and a
 * value put in is itself subject to the placeholders after its own.
 */
export function replacePlaceholders(text: string, values: readonly (readonly [string, string])[]): string {
  if (!text) return ''
  let result = text
  for (const [placeholder, value] of values) {
    result = result.split(placeholder).join(value)
  }
  return result
}

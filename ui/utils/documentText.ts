// Dates, placeholders and file names of documents as the editors and the PDF
// builder use them. A calendar date is printed as written, with no shift by the
// time zone.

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

/**
 * The name proposed when a document is saved: "Invoice_<number>.pdf",
 * "Quote_<number>.pdf". Numbers such as "RE/2026/17" are common, but a save
 * dialog reads a "/" (and Windows a "\") in the proposed name as folders,
 * which do not exist, and refuses to save; each becomes "-". Control
 * characters, which no file name should hold, are dropped.
 */
export function documentFileName(kind: 'Invoice' | 'Quote', number: string): string {
  const safe = number.replace(/[/\\]/g, '-').replace(/[\u0000-\u001f\u007f]/g, '')
  return `${kind}_${safe}.pdf`
}

// The editors' way to the PDF builder. The builder and its libraries are loaded
// on the first preview or export only, so opening an editor never waits for them.
// One render gives every output of a document, so the file the user saves and
// the copy stored with a locked invoice are the same bytes.
import { i18n } from '../i18n'
import type { InvoicePdfData, PdfOutput, QuotePdfData } from '../utils/pdf'
import { formatDocumentDate } from '../utils/documentText'

export type PlaceholderFill = (text: string) => string

function helpers() {
  const language = String(i18n.global.locale.value)
  const t = (key: string) => i18n.global.t(key)
  const formatDate = (text: string) => formatDocumentDate(text, language)
  const unitLabel = (code: string) => i18n.global.t(`units.${code}`)
  return { t, formatDate, unitLabel }
}

export async function renderInvoicePdf(data: InvoicePdfData, fill: PlaceholderFill): Promise<PdfOutput> {
  const pdf = await import('../utils/pdf')
  const { t, formatDate, unitLabel } = helpers()
  return pdf.pdfOutput(await pdf.buildInvoicePdf(data, t, formatDate, fill, unitLabel))
}

export async function renderQuotePdf(data: QuotePdfData, fill: PlaceholderFill): Promise<PdfOutput> {
  const pdf = await import('../utils/pdf')
  const { t, formatDate, unitLabel } = helpers()
  return pdf.pdfOutput(await pdf.buildQuotePdf(data, t, formatDate, fill, unitLabel))
}

/** The document's language for dates: the interface language at the time of rendering. */
export function documentDate(text: string): string {
  return formatDocumentDate(text, String(i18n.global.locale.value))
}

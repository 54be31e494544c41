// The two front operations the editors call: they turn an invoice or a quote,
// as the editor holds it, into the shared layout's input. Each call makes a new
// document; nothing is kept between calls.
import type { jsPDF } from 'jspdf'
import { bytesToBase64, pdfDataUri } from './dataUri'
import { buildEpcPayment } from './epc'
import { renderDocumentPdf } from './render'
import type {
  ApplyPlaceholders,
  FormatDate,
  GetUnitLabel,
  InvoicePdfData,
  MetaRow,
  QuotePdfData,
  Translate,
} from './types'

type CustomerFields = Pick<
  InvoicePdfData,
  'customerCompany' | 'customerName' | 'customerAddress' | 'customerPostalCode' | 'customerCity' | 'customerCountry'
>

/**
 * Company, name, address, "postal code city", country; a field holding line
 * breaks gives one line per part; empty lines are dropped.
 */
export function buildCustomerLines(data: CustomerFields): string[] {
  const city = `${data.customerPostalCode ?? ''} ${data.customerCity ?? ''}`.trim()
  return [data.customerCompany, data.customerName, data.customerAddress, city, data.customerCountry]
    .flatMap((field) => (field ?? '').split(/\r\n|[\r\n]/))
    .map((line) => line.trim())
    .filter((line) => line !== '')
}

function finalText(text: string | null | undefined, applyPlaceholders: ApplyPlaceholders): string {
  return text ? applyPlaceholders(text) : ''
}

/** The layout input both kinds fill alike. */
function commonInput(data: InvoicePdfData | QuotePdfData, applyPlaceholders: ApplyPlaceholders) {
  return {
    companyInfo: data.companyInfo,
    customerLines: buildCustomerLines(data),
    headerText: finalText(data.headerText, applyPlaceholders),
    footerText: finalText(data.footerText, applyPlaceholders),
    items: data.items,
    currency: data.currency,
    locale: data.locale,
    netTotal: data.netTotal,
    taxAmounts: data.taxAmounts,
    grossTotal: data.grossTotal,
  }
}

export async function buildInvoicePdf(
  data: InvoicePdfData,
  t: Translate,
  formatDate: FormatDate,
  applyPlaceholders: ApplyPlaceholders,
  getUnitLabel: GetUnitLabel,
): Promise<jsPDF> {
  const metaRows: MetaRow[] = [{ label: t('invoice.date'), value: formatDate(data.invoiceDate) }]
  if (data.deliveryDate) metaRows.push({ label: t('invoice.delivery_date'), value: formatDate(data.deliveryDate) })
  metaRows.push({ label: t('invoice.invoice_number'), value: data.invoiceNumber })
  if (data.referenceNumber) metaRows.push({ label: t('invoice.reference_number'), value: data.referenceNumber })
  if (data.dueDate) metaRows.push({ label: t('invoice.due_date'), value: formatDate(data.dueDate) })

  return renderDocumentPdf(
    {
      ...commonInput(data, applyPlaceholders),
      // "Nr." is the same in every language.
      title: `${t('invoice.invoice_label')} Nr. ${data.invoiceNumber}`,
      metaRows,
      payment: buildEpcPayment(data, t),
      closingLines: [],
    },
    t,
    getUnitLabel,
  )
}

export async function buildQuotePdf(
  data: QuotePdfData,
  t: Translate,
  formatDate: FormatDate,
  applyPlaceholders: ApplyPlaceholders,
  getUnitLabel: GetUnitLabel,
): Promise<jsPDF> {
  const metaRows: MetaRow[] = [
    { label: t('quote.date'), value: formatDate(data.quoteDate) },
    { label: t('quote.quote_number'), value: data.quoteNumber },
  ]
  if (data.validUntil) metaRows.push({ label: t('quote.valid_until'), value: formatDate(data.validUntil) })

  return renderDocumentPdf(
    {
      ...commonInput(data, applyPlaceholders),
      title: `${t('quote.quote_label')} Nr. ${data.quoteNumber}`,
      metaRows,
      payment: null,
      closingLines: [t('quote.validity_info'), t('quote.thank_you')],
    },
    t,
    getUnitLabel,
  )
}

/** A finished document's outputs, all from one serialisation: the file's bytes and their Base64. */
export interface PdfOutput {
  /** "data:application/pdf;filename=generated.pdf;base64,<base64>", for the preview. */
  dataUri: string
  /** The file, for saving. */
  bytes: Uint8Array
  /** The Base64 of `bytes` (the data URI after its first comma), stored with a locked invoice. */
  base64: string
}

export function pdfOutput(doc: jsPDF): PdfOutput {
  const bytes = new Uint8Array(doc.output('arraybuffer'))
  const base64 = bytesToBase64(bytes)
  return { dataUri: pdfDataUri(base64), bytes, base64 }
}

export async function buildInvoicePdfDataUrl(...args: Parameters<typeof buildInvoicePdf>): Promise<string> {
  return pdfOutput(await buildInvoicePdf(...args)).dataUri
}

export async function buildQuotePdfDataUrl(...args: Parameters<typeof buildQuotePdf>): Promise<string> {
  return pdfOutput(await buildQuotePdf(...args)).dataUri
}

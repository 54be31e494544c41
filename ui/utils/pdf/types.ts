// The records the editors hand to the PDF builder, and the builder's own input
// of the shared layout. Plain records: the builder keeps nothing between calls.
import type { CompanyInfo } from '../records'
import type { TaxAmounts } from '../lineItems'

/** The company fields the builder reads (a stored `CompanyInfo` record fits). */
export type PdfCompanyInfo = Partial<
  Pick<
    CompanyInfo,
    | 'company_name'
    | 'address'
    | 'postal_code'
    | 'city'
    | 'country'
    | 'vat_number'
    | 'tax_number'
    | 'bank_name'
    | 'iban'
    | 'bic'
    | 'logo'
  >
>

export interface PdfItem {
  position: number
  description: string
  notes?: string | null
  quantity: number
  unit: string
  /** Net price per unit. */
  unitPrice: number
  /** Percent. */
  taxRate: number
  /** Percent. */
  discount: number
  /** The editor's line total; carried only, each row's net is computed afresh. */
  total?: number
}

interface PdfDocumentFields {
  companyInfo: PdfCompanyInfo | null | undefined
  customerCompany: string
  customerName: string
  customerAddress: string
  customerPostalCode: string
  customerCity: string
  customerCountry: string
  /** As stored: placeholders not yet replaced. */
  headerText: string
  footerText: string
  items: PdfItem[]
  /** ISO 4217 code. */
  currency: string
  /** Interface language ("en" or "de"); decides the money format only. */
  locale: string
  netTotal: number
  /** Tax amount per rate, in the editors' order (whole rates ascending, then the others). */
  taxAmounts: TaxAmounts
  grossTotal: number
}

export interface InvoicePdfData extends PdfDocumentFields {
  invoiceNumber: string
  /** "yyyy-MM-dd". */
  invoiceDate: string
  deliveryDate?: string | null
  dueDate?: string | null
  referenceNumber?: string | null
}

export interface QuotePdfData extends PdfDocumentFields {
  quoteNumber: string
  quoteDate: string
  validUntil?: string | null
}

export interface MetaRow {
  label: string
  value: string
}

export interface EpcPayment {
  /** The eleven-line payload of the payment QR code. */
  epcData: string
  /** Two to four texts printed beside the QR code. */
  lines: string[]
}

export interface PdfDocumentInput
  extends Pick<
    PdfDocumentFields,
    'companyInfo' | 'items' | 'currency' | 'locale' | 'netTotal' | 'taxAmounts' | 'grossTotal'
  > {
  customerLines: string[]
  title: string
  metaRows: MetaRow[]
  /** Final texts (placeholders replaced); empty means absent. */
  headerText: string
  footerText: string
  payment: EpcPayment | null
  closingLines: string[]
}

export type Translate = (key: string) => string
export type FormatDate = (date: string) => string
export type ApplyPlaceholders = (text: string) => string
export type GetUnitLabel = (unit: string) => string

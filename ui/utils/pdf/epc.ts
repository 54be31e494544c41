// The payment QR code's content: the European Payments Council's QR code for
// SEPA credit transfers (EPC069-12, version 002, character set UTF-8). Pure
// text work; the QR matrix itself is drawn in qr.ts.
import { centsText } from './numbers'
import type { EpcPayment, PdfCompanyInfo, Translate } from './types'

/** EPC069-12 limits: beneficiary name 70 characters, unstructured remittance 140. */
export const EPC_NAME_LIMIT = 70
export const EPC_REMITTANCE_LIMIT = 140
/** EPC069-12 amount range in euro. */
export const EPC_MIN_AMOUNT = 0.01
export const EPC_MAX_AMOUNT = 999999999.99

/**
 * One payload field: a line break inside would shift every later line of the
 * eleven, so CR and LF become blanks; the limit counts characters (code points),
 * so a cut never splits a surrogate pair.
 */
export function epcField(text: string, limit: number): string {
  return Array.from(text.replace(/[\r\n]/g, ' '))
    .slice(0, limit)
    .join('')
}

function compact(value: string | null | undefined): string {
  return (value ?? '').replace(/\s+/g, '').toUpperCase()
}

/** "DE89 3704 0044 0532 0130 00": groups of four separated by single blanks. */
export function groupIban(iban: string): string {
  return iban.replace(/(.{4})(?=.)/g, '$1 ')
}

export interface EpcInput {
  companyInfo: PdfCompanyInfo | null | undefined
  currency: string
  grossTotal: number
  invoiceNumber: string
}

/**
 * The payment code of a euro invoice whose company has an IBAN and a name and
 * whose gross total lies in the EPC range; none otherwise. IBAN and BIC are
 * not validated beyond that.
 */
export function buildEpcPayment(data: EpcInput, t: Translate): EpcPayment | null {
  const company = data.companyInfo
  if (!company) return null
  const iban = compact(company.iban)
  const bic = compact(company.bic)
  const name = (company.company_name ?? '').trim()
  if (!iban || !name || data.currency !== 'EUR') return null
  if (!(data.grossTotal >= EPC_MIN_AMOUNT && data.grossTotal <= EPC_MAX_AMOUNT)) return null

  const epcData = [
    'BCD',
    '002',
    '1',
    'SCT',
    bic,
    epcField(name, EPC_NAME_LIMIT),
    iban,
    `EUR${centsText(data.grossTotal)}`,
    '',
    '',
    epcField(data.invoiceNumber, EPC_REMITTANCE_LIMIT),
  ].join('\n')

  const lines = [name, `IBAN ${groupIban(iban)}`]
  if (bic) lines.push(`BIC ${bic}`)
  lines.push(`${t('invoice.invoice_number')} ${data.invoiceNumber}`)
  return { epcData, lines }
}

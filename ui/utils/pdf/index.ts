// The PDF builder as the editors load it, on first use:
//   const pdf = await import('../utils/pdf')
// jsPDF and node-qrcode come with this module, in chunks of their own, so the
// first screen never waits for them.
export {
  buildInvoicePdf,
  buildInvoicePdfDataUrl,
  buildQuotePdf,
  buildQuotePdfDataUrl,
  buildCustomerLines,
  pdfOutput,
  type PdfOutput,
} from './documents'
export { renderDocumentPdf } from './render'
export { buildEpcPayment } from './epc'
export type {
  EpcPayment,
  InvoicePdfData,
  MetaRow,
  PdfCompanyInfo,
  PdfDocumentInput,
  PdfItem,
  QuotePdfData,
} from './types'

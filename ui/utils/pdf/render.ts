// The one A4 layout behind invoices and quotes: logo and sender line, recipient
// and meta rows, title, header text, item table, totals with the payment QR
// code, footer text, closing lines, company footer and page numbers.
import { jsPDF } from 'jspdf'
import { buildItemTableLayout, drawItemRow, drawItemTableHeader, hasAnyDiscount } from './itemTable'
import { formatMoney, plainNumber, roundToCents } from './numbers'
import {
  buildSenderLine,
  darkRuleColor,
  drawCompanyFooter,
  drawLogo,
  drawPageNumbers,
  drawRule,
  drawText,
  drawWrappedText,
  ensureSpace,
  fitText,
  fontSizes,
  labelColor,
  lineStep,
  measureLogo,
  pageMargin,
  qrSize,
  ruleColor,
  setTextStyle,
  textColor,
  textWidth,
  wrapText,
  type PdfLayoutContext,
} from './page'
import { drawQrCode, makeQrMatrix } from './qr'
import type { EpcPayment, GetUnitLabel, PdfDocumentInput, Translate } from './types'

/** Room left of the meta rows' labels, and between a label and its value. */
const ADDRESS_GAP = 5
const META_GAP = 3
/** Step between the lines of a meta value too long for one line (the item table's step at 9 pt). */
const META_VALUE_STEP = 4

/**
 * The QR code at the totals block's left with its caption and lines beside it.
 * A payload no QR version holds is reported on the console and nothing of the
 * block is drawn; the totals keep the room they took for it.
 */
export function drawPaymentQrBlock(ctx: PdfLayoutContext, payment: EpcPayment, y: number, maxX: number): void {
  let matrix
  try {
    matrix = makeQrMatrix(payment.epcData)
  } catch (error) {
    console.error('Failed to generate QR code for PDF:', error)
    return
  }
  const { doc, t } = ctx
  drawQrCode(doc, matrix, pageMargin, y - 3, qrSize)
  const x = pageMargin + qrSize + 5
  const width = maxX - x
  setTextStyle(doc, fontSizes.label, 'bold', labelColor)
  drawText(doc, t('invoice.scan_to_pay').toUpperCase(), x, y)
  payment.lines.forEach((line, index) => {
    setTextStyle(doc, fontSizes.notes, 'normal', index === 0 ? textColor : labelColor)
    // Each line has one place beside the code; a longer one ends in an ellipsis.
    drawText(doc, fitText(doc, line, width), x, y + 5 + index * 4)
  })
}

/** Builds the document; nothing is written anywhere, a failure leaves nothing behind. */
export async function renderDocumentPdf(input: PdfDocumentInput, t: Translate, getUnitLabel: GetUnitLabel): Promise<jsPDF> {
  const doc = new jsPDF({ orientation: 'portrait', unit: 'mm', format: 'a4' })
  const ctx: PdfLayoutContext = {
    doc,
    companyInfo: input.companyInfo,
    pageWidth: doc.internal.pageSize.getWidth(),
    pageHeight: doc.internal.pageSize.getHeight(),
    t,
    logo: measureLogo(doc, input.companyInfo),
  }
  const right = ctx.pageWidth - pageMargin
  const { currency, locale } = input
  const metaX = right - 60
  // The sender line and the recipient block keep clear of the meta rows beside them.
  const addressWidth = metaX - ADDRESS_GAP - pageMargin

  let y = drawLogo(ctx, pageMargin)
  const top = y

  const sender = buildSenderLine(input.companyInfo)
  if (sender) {
    setTextStyle(doc, fontSizes.footer, 'normal', labelColor)
    // The sender line is one line by its nature; the full address stands in the footer.
    const line = fitText(doc, sender, addressWidth)
    drawText(doc, line, pageMargin, y)
    drawRule(doc, pageMargin, pageMargin + textWidth(doc, line), y + 1.2, ruleColor, 0.1)
  }
  y += 9

  input.customerLines.forEach((entry, index) => {
    setTextStyle(doc, fontSizes.customer, index === 0 ? 'bold' : 'normal')
    for (const line of wrapText(doc, entry, addressWidth)) {
      drawText(doc, line, pageMargin, y)
      y += 4.8
    }
  })

  let metaY = top
  for (const row of input.metaRows) {
    setTextStyle(doc, fontSizes.label, 'normal', labelColor)
    drawText(doc, row.label, metaX, metaY)
    const valueWidth = right - metaX - textWidth(doc, row.label) - META_GAP
    setTextStyle(doc, fontSizes.body)
    const lines = wrapText(doc, row.value, valueWidth)
    lines.forEach((line, index) => drawText(doc, line, right, metaY + index * META_VALUE_STEP, 'right'))
    metaY += (lines.length - 1) * META_VALUE_STEP + 5.5
  }

  y = Math.max(y, metaY) + 16
  setTextStyle(doc, fontSizes.title, 'bold')
  const titleLines = wrapText(doc, input.title, ctx.pageWidth - 2 * pageMargin)
  titleLines.forEach((line, index) => drawText(doc, line, pageMargin, y + index * lineStep(fontSizes.title)))
  y += (titleLines.length - 1) * lineStep(fontSizes.title) + 11

  if (input.headerText) y = drawWrappedText(ctx, input.headerText, y, fontSizes.body) + 4
  y = ensureSpace(ctx, y, 20)

  const layout = buildItemTableLayout(ctx, hasAnyDiscount(input.items))
  y = drawItemTableHeader(ctx, layout, y)
  for (const item of input.items) y = drawItemRow(ctx, item, y, { layout, currency, locale, getUnitLabel })

  const taxes = Object.entries(input.taxAmounts)
  let needed = 6 + (1 + taxes.length) * 5.5 + 14
  if (input.payment) needed = Math.max(needed, qrSize + 6)
  y = ensureSpace(ctx, y, needed) + 6
  const blockTop = y
  const labelX = right - 75
  if (input.payment) drawPaymentQrBlock(ctx, input.payment, blockTop, labelX - 6)

  const totalLine = (label: string, amount: number) => {
    setTextStyle(doc, fontSizes.body, 'normal', labelColor)
    drawText(doc, label, labelX, y)
    setTextStyle(doc, fontSizes.body)
    drawText(doc, formatMoney(amount, currency, locale), right, y, 'right')
    y += 5.5
  }
  totalLine(t('invoice.net_total'), input.netTotal)
  for (const [rate, amount] of taxes) totalLine(`${t('invoice.tax_amount')} ${plainNumber(Number(rate))}%`, amount)

  drawRule(doc, labelX, right, y - 2.5, darkRuleColor, 0.25)
  y += 3.5
  setTextStyle(doc, fontSizes.total, 'bold')
  drawText(doc, t('invoice.gross_total'), labelX, y)
  // The same rounding as the payment code's amount, so both show the same cents.
  drawText(doc, formatMoney(roundToCents(input.grossTotal), currency, locale), right, y, 'right')
  y += 10

  if (input.payment) y = Math.max(y, blockTop + qrSize + 2)
  y += 4

  if (input.footerText) y = drawWrappedText(ctx, input.footerText, y, fontSizes.body) + 3
  for (const line of input.closingLines) y = drawWrappedText(ctx, line, y, fontSizes.notes, labelColor)

  drawCompanyFooter(ctx)
  drawPageNumbers(ctx)
  return doc
}

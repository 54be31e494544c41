// Page furniture of the A4 documents: text styles, rules, the logo, page
// breaks, wrapped paragraphs, the company footer and the page numbers. All
// positions are in millimetres from the top left; a text's y is its baseline.
import type { jsPDF } from 'jspdf'
import { toWinAnsi } from './winAnsi'
import type { PdfCompanyInfo, Translate } from './types'

export type Rgb = readonly [number, number, number]
export type FontWeight = 'normal' | 'bold'

export const pageMargin = 20
/** Content must not pass page height minus this: the page break line. */
export const footerReserve = 35
export const qrSize = 24
export const logoBox = { width: 40, height: 20 } as const
export const fontSizes = { title: 18, total: 11, customer: 10, body: 9, notes: 8, label: 7.5, footer: 7 } as const
export const textColor: Rgb = [33, 33, 33]
export const labelColor: Rgb = [115, 115, 115]
export const ruleColor: Rgb = [205, 205, 205]
export const darkRuleColor: Rgb = [60, 60, 60]

const MM_PER_POINT = 25.4 / 72

interface LogoImage {
  data: string
  format: string
  width: number
  height: number
}

export interface PdfLayoutContext {
  doc: jsPDF
  companyInfo: PdfCompanyInfo | null | undefined
  pageWidth: number
  pageHeight: number
  t: Translate
  /** The logo as measured once per document; null when there is none or it cannot be embedded. */
  logo: LogoImage | null
}

/** Line step of wrapped text: 1.4 times the font size. */
export function lineStep(size: number): number {
  return size * 1.4 * MM_PER_POINT
}

export function setTextStyle(doc: jsPDF, size: number, weight: FontWeight = 'normal', colour: Rgb = textColor): void {
  doc.setFontSize(size)
  doc.setFont('helvetica', weight)
  doc.setTextColor(colour[0], colour[1], colour[2])
}

export function drawRule(doc: jsPDF, x1: number, x2: number, y: number, colour: Rgb = ruleColor, width = 0.1): void {
  doc.setDrawColor(colour[0], colour[1], colour[2])
  doc.setLineWidth(width)
  doc.line(x1, y, x2, y)
}

/** One line of text; line breaks inside become blanks, so it stays one line. */
export function drawText(doc: jsPDF, text: string, x: number, y: number, align: 'left' | 'right' = 'left'): void {
  doc.text(toWinAnsi(text).replace(/\r\n|[\r\n]/g, ' '), x, y, { align, baseline: 'alphabetic' })
}

/** Width in millimetres of a line in the current style. */
export function textWidth(doc: jsPDF, text: string): number {
  return doc.getTextWidth(toWinAnsi(text).replace(/\r\n|[\r\n]/g, ' '))
}

/**
 * The lines of a text wrapped to a width in the current style: LF or CR LF start
 * a new paragraph (an empty one is an empty line), words join while the line
 * fits by the font's widths and kerning, a word too wide on its own is cut.
 * Always at least one line.
 */
export function wrapText(doc: jsPDF, text: string, width: number): string[] {
  const lines = doc.splitTextToSize(toWinAnsi(text).replace(/\r\n?/g, '\n'), width) as string[]
  return lines.length > 0 ? lines : ['']
}

const ELLIPSIS = '…'

/**
 * A text kept on one line within a width in the current style: as it is when it
 * fits, else cut at the last character that leaves room for an ellipsis.
 */
export function fitText(doc: jsPDF, text: string, width: number): string {
  const line = text.replace(/\r\n|[\r\n]/g, ' ')
  if (textWidth(doc, line) <= width) return line
  const chars = Array.from(line)
  // The longest prefix that fits with its ellipsis, by bisection over the characters.
  let fits = 0
  let tooLong = chars.length
  while (tooLong - fits > 1) {
    const middle = (fits + tooLong) >> 1
    if (textWidth(doc, chars.slice(0, middle).join('').trimEnd() + ELLIPSIS) <= width) fits = middle
    else tooLong = middle
  }
  return chars.slice(0, fits).join('').trimEnd() + ELLIPSIS
}

/**
 * Measures the company logo once per document. jsPDF reads the image's type and
 * size from its data; an image it cannot read (an SVG logo, a broken data URL)
 * counts as no logo, so the page is spaced as without one.
 */
export function measureLogo(doc: jsPDF, companyInfo: PdfCompanyInfo | null | undefined): LogoImage | null {
  const data = companyInfo?.logo
  if (!data) return null
  try {
    const properties = doc.getImageProperties(data)
    const format = typeof properties.fileType === 'string' && properties.fileType ? properties.fileType : 'PNG'
    let width: number = logoBox.width
    let height: number = logoBox.height
    if (properties.width > 0 && properties.height > 0) {
      const ratio = properties.width / properties.height
      if (ratio > logoBox.width / logoBox.height) {
        height = logoBox.width / ratio
      } else {
        width = logoBox.height * ratio
      }
    }
    return { data, format, width, height }
  } catch {
    return null
  }
}

/** The logo at the top right, its top at y; returns the y where content continues. */
export function drawLogo(ctx: PdfLayoutContext, y: number): number {
  const logo = ctx.logo
  if (!logo) return y + 18
  try {
    // One alias: the image is embedded once and referenced from every page.
    ctx.doc.addImage(logo.data, logo.format, ctx.pageWidth - pageMargin - logo.width, y, logo.width, logo.height, 'logo')
  } catch {
    ctx.logo = null
    return y + 18
  }
  return y + logo.height + 18
}

/**
 * A page break when `needed` millimetres from y would pass the break line (only
 * strictly beyond it): the company footer closes the page, the new page gets the
 * logo, and `onNewPage` (the item table's repeated head) may draw first.
 */
export function ensureSpace(ctx: PdfLayoutContext, y: number, needed: number, onNewPage?: (y: number) => number): number {
  if (y + needed <= ctx.pageHeight - footerReserve) return y
  drawCompanyFooter(ctx)
  ctx.doc.addPage()
  const top = drawLogo(ctx, pageMargin)
  return onNewPage ? onNewPage(top) : top
}

/** A wrapped paragraph over the content width, breaking pages line by line; returns the next y. */
export function drawWrappedText(ctx: PdfLayoutContext, text: string, y: number, size: number, colour: Rgb = textColor): number {
  setTextStyle(ctx.doc, size, 'normal', colour)
  const step = lineStep(size)
  for (const line of wrapText(ctx.doc, text, ctx.pageWidth - 2 * pageMargin)) {
    const next = ensureSpace(ctx, y, step)
    // The footer and the logo of a new page changed the style.
    if (next !== y) setTextStyle(ctx.doc, size, 'normal', colour)
    y = next
    drawText(ctx.doc, line, pageMargin, y)
    y += step
  }
  return y
}

function joined(...parts: (string | null | undefined)[]): string {
  return parts.filter((part) => part).join(' ')
}

/** The one-line sender address above the recipient, or empty without a company record. */
export function buildSenderLine(companyInfo: PdfCompanyInfo | null | undefined): string {
  if (!companyInfo) return ''
  return [companyInfo.company_name, companyInfo.address, joined(companyInfo.postal_code, companyInfo.city)]
    .filter((part) => part)
    .join(' • ')
}

const FOOTER_STEP = 3.5

/** One line of a footer column; the column's first entry is printed darker. */
interface FooterLine {
  text: string
  first: boolean
}

/**
 * Three columns at the bottom of the page: address, tax numbers, bank. Each
 * entry wraps within its column. The columns start 25 mm above the page's
 * bottom edge; a column too long for the room below moves the block up, never
 * above the page break line, and a column longer still ends its last line with
 * an ellipsis, so no line reaches the page number or the edge of the page.
 */
export function drawCompanyFooter(ctx: PdfLayoutContext): void {
  const company = ctx.companyInfo
  if (!company) return
  const { t, doc } = ctx
  const entries = [
    [company.company_name, company.address, joined(company.postal_code, company.city), company.country],
    [
      company.vat_number ? `${t('invoice.vat_label')}: ${company.vat_number}` : '',
      company.tax_number ? `${t('invoice.tax_label')}: ${company.tax_number}` : '',
    ],
    [company.bank_name, company.iban ? `IBAN: ${company.iban}` : '', company.bic ? `BIC: ${company.bic}` : ''],
  ]
    .map((column) => column.filter((entry): entry is string => !!entry))
    .filter((column) => column.length > 0)
  if (entries.length === 0) return

  const gap = 6
  const width = (ctx.pageWidth - 2 * pageMargin - gap * (entries.length - 1)) / entries.length
  const style = (first: boolean) => setTextStyle(doc, fontSizes.footer, 'normal', first ? textColor : labelColor)
  const columns = entries.map((column) =>
    column.flatMap((entry, index): FooterLine[] => {
      style(index === 0)
      return wrapText(doc, entry, width).map((text) => ({ text, first: index === 0 }))
    }),
  )

  // Baselines: one step above the page number's at the lowest, just below the
  // page break line at the highest.
  const lowest = ctx.pageHeight - 10 - FOOTER_STEP
  const highest = ctx.pageHeight - footerReserve + 3
  const room = Math.floor((lowest - highest) / FOOTER_STEP) + 1
  const tallest = Math.min(room, Math.max(...columns.map((lines) => lines.length)))
  const top = Math.min(ctx.pageHeight - 25, Math.max(highest, lowest - (tallest - 1) * FOOTER_STEP))

  columns.forEach((lines, index) => {
    const x = pageMargin + index * (width + gap)
    lines.slice(0, room).forEach((line, row) => {
      style(line.first)
      const cut = row === room - 1 && lines.length > room
      drawText(doc, cut ? fitText(doc, `${line.text}${ELLIPSIS}`, width) : line.text, x, top + row * FOOTER_STEP)
    })
  })
}

/** "Page n of m" at the bottom right of every page; drawn last, so m counts every page. */
export function drawPageNumbers(ctx: PdfLayoutContext): void {
  const { doc, t } = ctx
  const pages = doc.getNumberOfPages()
  for (let page = 1; page <= pages; page++) {
    doc.setPage(page)
    setTextStyle(doc, fontSizes.footer, 'normal', labelColor)
    drawText(doc, `${t('invoice.page')} ${page} ${t('invoice.page_of')} ${pages}`, ctx.pageWidth - pageMargin, ctx.pageHeight - 10, 'right')
  }
}

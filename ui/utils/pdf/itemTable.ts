// The item table: column positions measured from the heads, the head (repeated
// on every page the table reaches) and one row per item.
import { formatMoney, plainNumber } from './numbers'
import {
  darkRuleColor,
  drawRule,
  drawText,
  ensureSpace,
  fontSizes,
  footerReserve,
  labelColor,
  pageMargin,
  setTextStyle,
  textWidth,
  wrapText,
  type PdfLayoutContext,
} from './page'
import type { GetUnitLabel, PdfItem } from './types'

type NumericColumn = 'quantity' | 'price' | 'tax' | 'discount' | 'total'

export interface TableHead {
  label: string
  x: number
  align: 'left' | 'right'
}

export interface ItemTableLayout {
  header: TableHead[]
  posX: number
  descriptionX: number
  descriptionWidth: number
  /** Right edge of each numeric column. */
  right: Record<NumericColumn, number>
  showDiscount: boolean
}

export interface ItemRowOptions {
  layout: ItemTableLayout
  currency: string
  locale: string
  getUnitLabel: GetUnitLabel
}

export function hasAnyDiscount(items: readonly PdfItem[]): boolean {
  return items.some((item) => item.discount > 0)
}

/** Right-aligned columns from the right edge leftward, each as wide as its least width or its head + 4 mm. */
const NUMERIC_COLUMNS: { column: NumericColumn; key: string; leastWidth: number }[] = [
  { column: 'total', key: 'invoice.total', leastWidth: 26 },
  { column: 'discount', key: 'invoice.discount', leastWidth: 16 },
  { column: 'tax', key: 'invoice.tax_rate', leastWidth: 14 },
  { column: 'price', key: 'invoice.price_net', leastWidth: 25 },
  { column: 'quantity', key: 'invoice.quantity', leastWidth: 22 },
]

const POS_X = pageMargin
const DESCRIPTION_X = 29

export function buildItemTableLayout(ctx: PdfLayoutContext, showDiscount: boolean): ItemTableLayout {
  const { doc, t } = ctx
  setTextStyle(doc, fontSizes.label, 'bold', labelColor)
  const header: TableHead[] = [
    { label: t('invoice.position').toUpperCase(), x: POS_X, align: 'left' },
    { label: t('invoice.description').toUpperCase(), x: DESCRIPTION_X, align: 'left' },
  ]
  const right = {} as Record<NumericColumn, number>
  let x = ctx.pageWidth - pageMargin
  for (const { column, key, leastWidth } of NUMERIC_COLUMNS) {
    right[column] = x
    if (column === 'discount' && !showDiscount) continue
    const label = t(key).toUpperCase()
    header.push({ label, x, align: 'right' })
    x -= Math.max(leastWidth, textWidth(doc, label) + 4)
  }
  return { header, posX: POS_X, descriptionX: DESCRIPTION_X, descriptionWidth: x - DESCRIPTION_X - 2, right, showDiscount }
}

/** The column heads on baseline y over a dark rule; returns the first row's y. */
export function drawItemTableHeader(ctx: PdfLayoutContext, layout: ItemTableLayout, y: number): number {
  setTextStyle(ctx.doc, fontSizes.label, 'bold', labelColor)
  for (const head of layout.header) drawText(ctx.doc, head.label, head.x, y, head.align)
  drawRule(ctx.doc, pageMargin, ctx.pageWidth - pageMargin, y + 2.5, darkRuleColor, 0.25)
  return y + 8
}

const DESCRIPTION_STEP = 4
const NOTES_STEP = 3.5

/**
 * One item: its numbers beside the first description line, the description and
 * notes lines under each other. The row is kept on one page where its estimated
 * height allows; a longer one continues line by line under a repeated head.
 * Returns the next row's y.
 */
export function drawItemRow(ctx: PdfLayoutContext, item: PdfItem, y: number, options: ItemRowOptions): number {
  const { doc } = ctx
  const { layout, currency, locale, getUnitLabel } = options
  setTextStyle(doc, fontSizes.body)
  const descriptionLines = wrapText(doc, item.description ?? '', layout.descriptionWidth)
  let notesLines: string[] = []
  if (item.notes) {
    setTextStyle(doc, fontSizes.notes)
    notesLines = wrapText(doc, item.notes, layout.descriptionWidth)
  }

  const repeatHead = (top: number) => drawItemTableHeader(ctx, layout, top)
  const estimate = Math.min(
    descriptionLines.length * DESCRIPTION_STEP + notesLines.length * NOTES_STEP + 5,
    ctx.pageHeight - footerReserve - 60,
  )
  y = ensureSpace(ctx, y, estimate, repeatHead)

  const net = item.quantity * item.unitPrice * (1 - item.discount / 100)
  setTextStyle(doc, fontSizes.body)
  drawText(doc, plainNumber(item.position), layout.posX, y)
  drawText(doc, `${plainNumber(item.quantity)} ${getUnitLabel(item.unit)}`, layout.right.quantity, y, 'right')
  drawText(doc, formatMoney(item.unitPrice, currency, locale), layout.right.price, y, 'right')
  drawText(doc, `${plainNumber(item.taxRate)}%`, layout.right.tax, y, 'right')
  if (layout.showDiscount) {
    drawText(doc, item.discount > 0 ? `${plainNumber(item.discount)}%` : '–', layout.right.discount, y, 'right')
  }
  drawText(doc, formatMoney(net, currency, locale), layout.right.total, y, 'right')

  const lines = [
    ...descriptionLines.map((text) => ({ text, notes: false })),
    ...notesLines.map((text) => ({ text, notes: true })),
  ]
  lines.forEach((line, index) => {
    if (index > 0) y = ensureSpace(ctx, y, line.notes ? NOTES_STEP : DESCRIPTION_STEP, repeatHead)
    if (line.notes) setTextStyle(doc, fontSizes.notes, 'normal', labelColor)
    else setTextStyle(doc, fontSizes.body)
    drawText(doc, line.text, layout.descriptionX, y)
    y += line.notes ? NOTES_STEP : DESCRIPTION_STEP
  })

  const rule = y - 1.2
  drawRule(doc, pageMargin, ctx.pageWidth - pageMargin, rule)
  return rule + 5.5
}

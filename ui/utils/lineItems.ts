// The line-item model shared by the invoice, quote and template editors: one
// line's defaults and net total, and the document totals (net, tax per rate,
// gross). Nothing is rounded here; amounts are rounded only when formatted.
import type { ItemUnit } from './records'

export interface LineItem {
  /** The line's identity on screen for as long as it is shown; never stored. */
  key: number
  position: number
  description: string
  notes: string
  notesExpanded: boolean
  quantity: number
  unit: ItemUnit | string
  unitPrice: number
  taxRate: number
  discount: number
  total: number
  /** Invoices only: the appointment a stored item points to, carried through unchanged. */
  appointmentId?: number | null
}

/** Tax amount per rate. Keys are the rates' shortest decimal texts ("19", "7.5"); a plain
 * object orders whole-number keys ascending and the others by first appearance, which is
 * the order the totals and the PDF print them in. */
export type TaxAmounts = Record<string, number>

export interface DocumentTotals {
  netTotal: number
  taxAmounts: TaxAmounts
  grossTotal: number
}

export const UNITS: readonly ItemUnit[] = ['piece', 'hour', 'flat_rate']

/** The currencies a document or the company defaults can be in, in the order offered. */
export const CURRENCIES: readonly { value: string; label: string }[] = [
  { value: 'EUR', label: 'EUR (€)' },
  { value: 'USD', label: 'USD ($)' },
  { value: 'GBP', label: 'GBP (£)' },
  { value: 'CHF', label: 'CHF' },
]

/**
 * A number field's value as a number: an emptied field (the empty text a number
 * input yields), a missing value or anything not finite counts as 0, so sums and
 * stored columns never see "" or NaN.
 */
export function numberOrZero(value: unknown): number {
  if (typeof value === 'number') return Number.isFinite(value) ? value : 0
  if (typeof value === 'string' && value.trim() !== '') {
    const parsed = Number(value)
    return Number.isFinite(parsed) ? parsed : 0
  }
  return 0
}

let lastLineKey = 0

/** A key no other line of this page has: lines keep it through removals and reordering. */
export function nextLineKey(): number {
  lastLineKey += 1
  return lastLineKey
}

/** Whether a number field of any line holds text that is not a number (kept as NaN until mended). */
export function hasUnreadableNumber(lines: readonly LineItem[]): boolean {
  return lines.some((line) => [line.quantity, line.unitPrice, line.taxRate, line.discount].some(Number.isNaN))
}

export function newLineItem(position: number, taxRate: number | null | undefined): LineItem {
  return {
    key: nextLineKey(),
    position,
    description: '',
    notes: '',
    notesExpanded: false,
    quantity: 1,
    unit: 'hour',
    unitPrice: 0,
    taxRate: numberOrZero(taxRate),
    discount: 0,
    total: 0,
  }
}

/** Net amount of a line: quantity × unit price less the discount percentage. */
export function lineNet(line: Pick<LineItem, 'quantity' | 'unitPrice' | 'discount'>): number {
  return numberOrZero(line.quantity) * (numberOrZero(line.unitPrice) * (1 - numberOrZero(line.discount) / 100))
}

export function recalcLineTotal(line: LineItem): void {
  line.total = lineNet(line)
}

/** The amount a line shows: its net total, or with its tax added while gross is displayed. */
export function lineDisplayAmount(line: LineItem, gross: boolean): number {
  const total = numberOrZero(line.total)
  return gross ? total * (1 + numberOrZero(line.taxRate) / 100) : total
}

/** Renumbers positions 1..n in list order (after a removal). */
export function renumber(lines: LineItem[]): void {
  lines.forEach((line, index) => {
    line.position = index + 1
  })
}

export function documentTotals(lines: readonly LineItem[]): DocumentTotals {
  let netTotal = 0
  const taxAmounts: TaxAmounts = {}
  for (const line of lines) {
    const net = lineNet(line)
    netTotal += net
    const rate = numberOrZero(line.taxRate)
    if (rate > 0) {
      const key = String(rate)
      taxAmounts[key] = (taxAmounts[key] ?? 0) + net * (rate / 100)
    }
  }
  const grossTotal = netTotal + Object.values(taxAmounts).reduce((sum, amount) => sum + amount, 0)
  return { netTotal, taxAmounts, grossTotal }
}

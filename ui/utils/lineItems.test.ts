import { describe, expect, it } from 'vitest'
import {
  documentTotals,
  lineDisplayAmount,
  newLineItem,
  numberOrZero,
  recalcLineTotal,
  renumber,
  type LineItem,
} from './lineItems'

function line(quantity: unknown, unitPrice: unknown, taxRate: unknown, discount: unknown = 0): LineItem {
  const item = newLineItem(1, 0)
  Object.assign(item, { quantity, unitPrice, taxRate, discount })
  recalcLineTotal(item)
  return item
}

describe('documentTotals', () => {
  it.each([
    {
      name: 'two rates, the smaller first, and a 0 % line adding no row',
      lines: [line(1, 100, 19), line(2, 50, 19), line(1, 10, 7), line(3, 5, 0)],
      net: 225,
      taxes: { '7': 0.7, '19': 38 },
      gross: 263.7,
    },
    {
      name: 'a 100 % discount adds nothing anywhere',
      lines: [line(4, 25, 19, 100), line(1, 10, 19)],
      net: 10,
      taxes: { '19': 1.9 },
      gross: 11.9,
    },
    {
      name: 'discounts reduce net and tax alike',
      lines: [line(2, 100, 19), line(1, 50, 7, 10)],
      net: 245,
      taxes: { '7': 3.15, '19': 38 },
      gross: 286.15,
    },
    {
      name: 'emptied number fields count as 0, never as text or NaN',
      lines: [line('', 100, 19), line(2, '', 19), line(1, 10, ''), line(1, 10, 19, '')],
      net: 20,
      taxes: { '19': 1.9 },
      gross: 21.9,
    },
  ])('$name', ({ lines, net, taxes, gross }) => {
    const totals = documentTotals(lines)
    expect(totals.netTotal).toBeCloseTo(net, 10)
    expect(Object.keys(totals.taxAmounts)).toEqual(Object.keys(taxes))
    for (const [rate, amount] of Object.entries(taxes)) expect(totals.taxAmounts[rate]).toBeCloseTo(amount, 10)
    expect(totals.grossTotal).toBeCloseTo(gross, 10)
    for (const item of lines) expect(Number.isNaN(item.total)).toBe(false)
  })

  it('orders whole-number rates ascending, then other rates by first appearance', () => {
    const totals = documentTotals([line(1, 1, 7.5), line(1, 1, 19), line(1, 1, 2.5), line(1, 1, 7)])
    expect(Object.keys(totals.taxAmounts)).toEqual(['7', '19', '7.5', '2.5'])
  })
})

describe('line operations', () => {
  it('shows a net line of 100 at 19 % as 119 in the gross display, leaving its total', () => {
    const item = line(1, 100, 19)
    expect(lineDisplayAmount(item, false)).toBe(100)
    expect(lineDisplayAmount(item, true)).toBeCloseTo(119, 10)
    expect(item.total).toBe(100)
  })

  it('renumbers positions after a removal', () => {
    const lines = [newLineItem(1, 19), newLineItem(2, 19), newLineItem(3, 19)]
    lines.splice(1, 1)
    renumber(lines)
    expect(lines.map((item) => item.position)).toEqual([1, 2])
  })

  it('gives a new line the defaults and the company tax rate', () => {
    expect(newLineItem(3, 19)).toEqual({
      key: expect.any(Number),
      position: 3, description: '', notes: '', notesExpanded: false, quantity: 1,
      unit: 'hour', unitPrice: 0, taxRate: 19, discount: 0, total: 0,
    })
    expect(newLineItem(1, null).taxRate).toBe(0)
  })

  it.each([
    ['', 0], ['  ', 0], ['2.5', 2.5], [3, 3], [Number.NaN, 0], [null, 0], [undefined, 0], ['abc', 0],
  ])('numberOrZero(%j) is %j', (value, expected) => {
    expect(numberOrZero(value)).toBe(expected)
  })
})

import { describe, expect, it } from 'vitest'
import { monthLabel, statusOption, trendAxisLabel, trendOption } from './chartOptions'
import { i18n } from '../../i18n'

const t = (key: string) => i18n.global.t(key)
const MONTHS = [
  { month: '2026-11', revenue: 2500, count: 3 },
  { month: '2026-12', revenue: 0, count: 1 },
]

describe('the monthly trend chart', () => {
  it.each([
    { value: 999, mode: 'revenue', label: '999' },
    { value: 1000, mode: 'revenue', label: '1k' },
    { value: 1500, mode: 'revenue', label: '2k' },
    { value: 2500, mode: 'revenue', label: '3k' },
    { value: 0, mode: 'revenue', label: '0' },
    { value: 1500, mode: 'count', label: '1500' },
  ] as const)('labels $value on the y axis as $label in mode $mode', ({ value, mode, label }) => {
    expect(trendAxisLabel(value, mode)).toBe(label)
  })

  it('labels months by the platform locale as abbreviated month and two-digit year', () => {
    expect(monthLabel('2026-12')).toBe(new Date(2026, 11, 1).toLocaleDateString(undefined, { month: 'short', year: '2-digit' }))
    expect(monthLabel('2026-01')).toMatch(/26/)
  })

  it('shows revenue or counts, with the tooltip text of each mode', () => {
    const revenue = trendOption(MONTHS, 'revenue', false, t)
    const count = trendOption(MONTHS, 'count', false, t)
    expect(revenue.series[0].data).toEqual([2500, 0])
    expect(count.series[0].data).toEqual([3, 1])
    const label = monthLabel('2026-12')
    expect(revenue.tooltip.formatter([{ dataIndex: 1, value: 0 }])).toBe(`${label}: €0.00`)
    expect(count.tooltip.formatter([{ dataIndex: 1, value: 1 }])).toBe(`${label}: 1 invoices`)
    expect(count.tooltip.formatter([{ dataIndex: 1 }])).toBe(`${label}: 0 invoices`)
    expect(revenue.xAxis).toMatchObject({ type: 'category', boundaryGap: false, data: [monthLabel('2026-11'), label] })
  })

  // Unrounded totals summed by the database: a month whose invoices and their
  // cancellations cancel out, and one of 84 € net at 19 % twice.
  it('plots revenue in whole cents, as the tooltip writes it', () => {
    const sums = [
      { month: '2026-11', revenue: -7.105427357601002e-15, count: 4 },
      { month: '2026-12', revenue: 199.92000000000002, count: 2 },
    ]
    const option = trendOption(sums, 'revenue', false, t)
    expect(option.series[0].data).toEqual([0, 199.92])
    expect(trendOption(sums, 'count', false, t).series[0].data).toEqual([4, 2])
  })

  it.each([
    { dark: false, line: '#2770ed', top: 'rgba(39, 112, 237, 0.2)', tooltip: '#ffffff', axis: '#5c5c5c' },
    { dark: true, line: '#4785ef', top: 'rgba(71, 133, 239, 0.3)', tooltip: '#2A2A2A', axis: '#97A09B' },
  ])('follows the theme (dark $dark)', ({ dark, line, top, tooltip, axis }) => {
    const option = trendOption(MONTHS, 'revenue', dark, t)
    expect(option.series[0].lineStyle.color).toBe(line)
    expect(option.series[0].areaStyle.color.colorStops[0].color).toBe(top)
    expect(option.tooltip.backgroundColor).toBe(tooltip)
    expect(option.yAxis.axisLabel.color).toBe(axis)
  })
})

describe('the status doughnut', () => {
  it('has one slice per status in order, named and coloured per status and theme', () => {
    const data = { draft: 2, sent: 0, paid: 1, cancelled: 0 }
    const light = statusOption(data, false, t).series[0]
    expect(light.data.map((s) => [s.name, s.value, s.itemStyle.color])).toEqual([
      ['Draft', 2, '#6b6b6b'],
      ['Sent', 0, '#0B6E99'],
      ['Paid', 1, '#0F7B6C'],
      ['Cancelled', 0, '#E03E3E'],
    ])
    expect(light).toMatchObject({ type: 'pie', radius: ['40%', '70%'], itemStyle: { borderColor: '#ffffff', borderRadius: 4 } })
    const dark = statusOption(data, true, t)
    expect(dark.series[0].data.map((s) => s.itemStyle.color)).toEqual(['#97A09B', '#529CCA', '#4DAB9A', '#FF7369'])
    expect(dark.series[0].itemStyle.borderColor).toBe('#191919')
    expect(dark.tooltip.formatter).toBe('{b}: {c} ({d}%)')
  })
})

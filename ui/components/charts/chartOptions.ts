// The option sets of the dashboard's two charts, derived from their data, the
// trend mode and the theme; the chart components only hand them to ECharts.
// Pure functions, so a change of data, mode or theme simply rebuilds them.
import { formatCurrency, monthStart } from '../../utils/format'
import type { MonthlyRevenue } from '../../utils/records'
import type { TrendMode } from '../../utils/dashboardPeriod'

type Translate = (key: string) => string

interface Palette {
  tooltipBackground: string
  tooltipBorder: string
  text: string
  axisLabel: string
  axisLine: string
  line: string
  areaTop: string
  areaBottom: string
  sliceBorder: string
  slices: Record<string, string>
}

const LIGHT: Palette = {
  tooltipBackground: '#ffffff',
  tooltipBorder: '#E3E2E0',
  text: '#1a1a1a',
  axisLabel: '#5c5c5c',
  axisLine: '#E3E2E0',
  line: '#2770ed',
  areaTop: 'rgba(39, 112, 237, 0.2)',
  areaBottom: 'rgba(39, 112, 237, 0)',
  sliceBorder: '#ffffff',
  slices: { draft: '#6b6b6b', sent: '#0B6E99', paid: '#0F7B6C', cancelled: '#E03E3E' },
}

const DARK: Palette = {
  tooltipBackground: '#2A2A2A',
  tooltipBorder: '#3D3D3D',
  text: '#E1E1E1',
  axisLabel: '#97A09B',
  axisLine: '#3D3D3D',
  line: '#4785ef',
  areaTop: 'rgba(71, 133, 239, 0.3)',
  areaBottom: 'rgba(71, 133, 239, 0)',
  sliceBorder: '#191919',
  slices: { draft: '#97A09B', sent: '#529CCA', paid: '#4DAB9A', cancelled: '#FF7369' },
}

export const palette = (dark: boolean): Palette => (dark ? DARK : LIGHT)

function tooltipStyle(p: Palette) {
  return { backgroundColor: p.tooltipBackground, borderColor: p.tooltipBorder, textStyle: { color: p.text } }
}

/** "Dec 26": the abbreviated month and two-digit year in the platform's own locale. */
export function monthLabel(month: string): string {
  return monthStart(month).toLocaleDateString(undefined, { month: 'short', year: '2-digit' })
}

/** A y-axis label: thousands of revenue as "3k" (halves rounded up), counts as they are. */
export function trendAxisLabel(value: number, mode: TrendMode): string {
  if (mode === 'revenue' && value >= 1000) return `${Math.round(value / 1000)}k`
  return String(value)
}

interface AxisPoint {
  dataIndex: number
  value?: unknown
}

/**
 * An amount in whole cents, for plotting. The monthly sums come unrounded from
 * the database: a month whose invoices and cancellations cancel out sums to a
 * residue like -7e-15, which the axis would otherwise scale to ("-8e-15").
 */
function cents(amount: number): number {
  return Math.round(amount * 100) / 100 || 0
}

export function trendOption(data: readonly MonthlyRevenue[], mode: TrendMode, dark: boolean, t: Translate) {
  const p = palette(dark)
  const labels = data.map((row) => monthLabel(row.month))
  const values = data.map((row) => (mode === 'revenue' ? cents(row.revenue) : row.count))
  const invoices = t('invoice.title').toLowerCase()
  return {
    tooltip: {
      trigger: 'axis',
      ...tooltipStyle(p),
      formatter: (points: AxisPoint[] | AxisPoint) => {
        const point = Array.isArray(points) ? points[0] : points
        const value = typeof point?.value === 'number' ? point.value : 0
        const label = labels[point?.dataIndex ?? 0] ?? ''
        return mode === 'revenue' ? `${label}: ${formatCurrency(value)}` : `${label}: ${value} ${invoices}`
      },
    },
    grid: { left: '3%', right: '4%', bottom: '3%', containLabel: true },
    xAxis: {
      type: 'category',
      data: labels,
      boundaryGap: false,
      axisLine: { lineStyle: { color: p.axisLine } },
      axisLabel: { color: p.axisLabel },
    },
    yAxis: {
      type: 'value',
      axisLine: { show: false },
      splitLine: { lineStyle: { color: p.axisLine, type: 'dashed' } },
      axisLabel: { color: p.axisLabel, formatter: (value: number) => trendAxisLabel(value, mode) },
    },
    series: [
      {
        type: 'line',
        data: values,
        smooth: true,
        symbol: 'circle',
        symbolSize: 6,
        lineStyle: { width: 2, color: p.line },
        itemStyle: { color: p.line },
        areaStyle: {
          color: {
            type: 'linear',
            x: 0,
            y: 0,
            x2: 0,
            y2: 1,
            colorStops: [
              { offset: 0, color: p.areaTop },
              { offset: 1, color: p.areaBottom },
            ],
          },
        },
      },
    ],
  }
}

const KNOWN_STATUSES = ['draft', 'sent', 'paid', 'cancelled']

export function statusOption(data: Readonly<Record<string, number>>, dark: boolean, t: Translate) {
  const p = palette(dark)
  const slices = Object.entries(data).map(([status, count]) => ({
    name: KNOWN_STATUSES.includes(status) ? t(`invoice.${status}`) : status,
    value: count,
    itemStyle: { color: p.slices[status] ?? p.slices.draft },
  }))
  return {
    tooltip: { trigger: 'item', formatter: '{b}: {c} ({d}%)', ...tooltipStyle(p) },
    legend: { orient: 'horizontal', bottom: 0, textStyle: { color: p.axisLabel } },
    series: [
      {
        type: 'pie',
        radius: ['40%', '70%'],
        avoidLabelOverlap: false,
        itemStyle: { borderRadius: 4, borderColor: p.sliceBorder, borderWidth: 2 },
        label: { show: false },
        emphasis: { label: { show: true, fontWeight: 'bold', fontSize: 14, color: p.text } },
        data: slices,
      },
    ],
  }
}

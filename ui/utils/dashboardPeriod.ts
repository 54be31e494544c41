// The periods of the analysis dashboard and the calendar-date range each one
// covers. All arithmetic is on local calendar days, so the range never shifts
// with the machine's time zone.

export const DASHBOARD_PERIODS = [
  'all_time',
  'last_7_days',
  'last_14_days',
  'last_30_days',
  'current_month',
  'last_month',
  'current_quarter',
  'current_year',
  'last_year',
] as const

export type DashboardPeriod = (typeof DASHBOARD_PERIODS)[number]

/** What the monthly trend shows: paid revenue or the number of invoices. */
export type TrendMode = 'revenue' | 'count'

/** Both ends inclusive, "yyyy-MM-dd"; neither end means no date filter. */
export interface DateRange {
  start?: string
  end?: string
}

function day(date: Date): string {
  const y = String(date.getFullYear()).padStart(4, '0')
  const m = String(date.getMonth() + 1).padStart(2, '0')
  const d = String(date.getDate()).padStart(2, '0')
  return `${y}-${m}-${d}`
}

// Day 0 of the month after is the last day of the month; Date rolls months
// and years over on its own, so January's previous month is December.
function months(year: number, firstMonth: number, count: number): DateRange {
  return { start: day(new Date(year, firstMonth, 1)), end: day(new Date(year, firstMonth + count, 0)) }
}

function lastDays(today: Date, count: number): DateRange {
  const start = new Date(today.getFullYear(), today.getMonth(), today.getDate() - (count - 1))
  return { start: day(start), end: day(today) }
}

/** The range a period covers on the local calendar day `today`; an unknown key covers everything. */
export function dateRangeForPeriod(period: string, today: Date = new Date()): DateRange {
  const year = today.getFullYear()
  const month = today.getMonth()
  switch (period) {
    case 'last_7_days':
      return lastDays(today, 7)
    case 'last_14_days':
      return lastDays(today, 14)
    case 'last_30_days':
      return lastDays(today, 30)
    case 'current_month':
      return months(year, month, 1)
    case 'last_month':
      return months(year, month - 1, 1)
    case 'current_quarter':
      return months(year, month - (month % 3), 3)
    case 'current_year':
      return months(year, 0, 12)
    case 'last_year':
      return months(year - 1, 0, 12)
    default:
      return {}
  }
}

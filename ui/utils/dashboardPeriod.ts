// The periods of the analysis dashboard and the calendar-date range each one
// covers. All arithmetic is on local calendar days, so the range never shifts
// with the machine's time zone.
import { localDate, now } from './clock'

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

// Day 0 of the month after is the last day of the month; Date rolls months
// and years over on its own, so January's previous month is December.
function months(year: number, firstMonth: number, count: number): DateRange {
  return { start: localDate(new Date(year, firstMonth, 1)), end: localDate(new Date(year, firstMonth + count, 0)) }
}

function lastDays(today: Date, count: number): DateRange {
  const start = new Date(today.getFullYear(), today.getMonth(), today.getDate() - (count - 1))
  return { start: localDate(start), end: localDate(today) }
}

/** The range a period covers on the local calendar day `today`; an unknown key covers everything. */
export function dateRangeForPeriod(period: string, today: Date = now()): DateRange {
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

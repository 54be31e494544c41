import { afterEach, describe, expect, it } from 'vitest'
import { DASHBOARD_PERIODS, dateRangeForPeriod } from './dashboardPeriod'

describe('dateRangeForPeriod', () => {
  const zone = process.env.TZ
  afterEach(() => {
    process.env.TZ = zone
  })

  // Today is a local calendar day; each row is [period, start, end].
  const CASES: { today: [number, number, number]; ranges: [string, string?, string?][] }[] = [
    {
      today: [2026, 12, 14],
      ranges: [
        ['all_time'],
        ['last_7_days', '2026-12-08', '2026-12-14'],
        ['last_14_days', '2026-12-01', '2026-12-14'],
        ['last_30_days', '2026-11-15', '2026-12-14'],
        ['current_month', '2026-12-01', '2026-12-31'],
        ['last_month', '2026-11-01', '2026-11-30'],
        ['current_quarter', '2026-10-01', '2026-12-31'],
        ['current_year', '2026-01-01', '2026-12-31'],
        ['last_year', '2025-01-01', '2025-12-31'],
        ['next_week'],
      ],
    },
    {
      today: [2026, 1, 15],
      ranges: [
        ['last_7_days', '2026-01-09', '2026-01-15'],
        ['last_30_days', '2025-12-17', '2026-01-15'],
        ['current_month', '2026-01-01', '2026-01-31'],
        ['last_month', '2025-12-01', '2025-12-31'],
        ['current_quarter', '2026-01-01', '2026-03-31'],
        ['last_year', '2025-01-01', '2025-12-31'],
      ],
    },
    {
      today: [2024, 3, 3],
      ranges: [
        ['last_7_days', '2024-02-26', '2024-03-03'],
        ['last_month', '2024-02-01', '2024-02-29'],
        ['current_quarter', '2024-01-01', '2024-03-31'],
      ],
    },
    {
      today: [2026, 5, 31],
      ranges: [
        ['current_month', '2026-05-01', '2026-05-31'],
        ['last_month', '2026-04-01', '2026-04-30'],
        ['current_quarter', '2026-04-01', '2026-06-30'],
      ],
    },
  ]

  const rows = ['UTC', 'America/Los_Angeles', 'Pacific/Kiritimati'].flatMap((tz) =>
    CASES.flatMap(({ today, ranges }) =>
      ranges.map(([period, start, end]) => ({ tz, today: today.join('-'), period, start, end, date: today })),
    ),
  )

  it.each(rows)('$period on $today in $tz is $start to $end', ({ tz, period, start, end, date }) => {
    process.env.TZ = tz
    const [y, m, d] = date
    // Just before local midnight, so a conversion through UTC would show.
    const today = new Date(y, m - 1, d, 23, 59)
    expect(dateRangeForPeriod(period, today)).toEqual(start ? { start, end } : {})
  })

  it('offers the periods in their order', () => {
    expect(DASHBOARD_PERIODS).toEqual([
      'all_time', 'last_7_days', 'last_14_days', 'last_30_days', 'current_month', 'last_month', 'current_quarter',
      'current_year', 'last_year',
    ])
  })
})

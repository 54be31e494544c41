import { afterEach, describe, expect, it } from 'vitest'
import { calendarDay, localDate, localDateInDays, now, setClock } from './clock'

let restore: (() => void) | undefined
afterEach(() => restore?.())

describe('the page clock', () => {
  it('gives every reader the moment a test sets', () => {
    const moment = new Date(2026, 2, 15, 23, 30)
    restore = setClock(() => moment)
    expect(now()).toBe(moment)
    expect(localDate(now())).toBe('2026-03-15')
  })

  it.each([
    { name: 'today, late in the evening', at: new Date(2026, 2, 15, 23, 59), days: 0, date: '2026-03-15' },
    { name: 'into the next month', at: new Date(2026, 0, 31, 9), days: 14, date: '2026-02-14' },
    { name: 'into the next year', at: new Date(2026, 11, 20, 0, 1), days: 30, date: '2027-01-19' },
    { name: 'over a leap day', at: new Date(2028, 1, 28, 12), days: 1, date: '2028-02-29' },
  ])('counts days from the clock’s today: $name', ({ at, days, date }) => {
    restore = setClock(() => at)
    expect(localDateInDays(days)).toBe(date)
  })

  it.each([
    { text: '2026-03-01', date: '2026-03-01' },
    { text: '2026-03-01T23:30:00.000Z', date: '2026-03-01' },
    { text: '01.03.2026', date: null },
    { text: '', date: null },
    { text: null, date: null },
  ])('reads the calendar day of $text', ({ text, date }) => {
    const day = calendarDay(text)
    expect(day === null ? null : localDate(day)).toBe(date)
  })
})

// The page's clock and its local calendar dates. Every "now" and "today" of
// the interface comes from this one replaceable clock, so a test sets one
// moment for all of them. A calendar date is a "yyyy-MM-dd" text on the local
// calendar; turning one into a Date and back never shifts it by the time zone.

let clock: () => Date = () => new Date()

/** Replaces the clock (tests only); returns a function restoring the previous one. */
export function setClock(next: () => Date): () => void {
  const previous = clock
  clock = next
  return () => {
    clock = previous
  }
}

/** The current moment, from the replaceable clock. */
export function now(): Date {
  return clock()
}

/** A local calendar date as "yyyy-MM-dd". */
export function localDate(date: Date): string {
  const y = String(date.getFullYear()).padStart(4, '0')
  const m = String(date.getMonth() + 1).padStart(2, '0')
  const d = String(date.getDate()).padStart(2, '0')
  return `${y}-${m}-${d}`
}

/** The local calendar date `days` days from today, as "yyyy-MM-dd". */
export function localDateInDays(days = 0): string {
  const today = now()
  return localDate(new Date(today.getFullYear(), today.getMonth(), today.getDate() + days))
}

/** The local calendar day of a "yyyy-MM-dd" text (a time after it is ignored), or null. */
export function calendarDay(text: string | null | undefined): Date | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})/.exec(text ?? '')
  if (!match) return null
  return new Date(Number(match[1]), Number(match[2]) - 1, Number(match[3]))
}

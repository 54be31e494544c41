// Rows for the list and dashboard screen tests, written straight into the
// fake host's database, and the switch to a narrow window.
import { afterEach, beforeEach, vi } from 'vitest'
import { notificationBus, type NotificationMessage } from '../composables/useNotification'
import type { AuthHost } from './authHost'
import { WIDE_WINDOW_QUERY } from '../composables/useWideWindow'

const STAMP = '2026-01-01T00:00:00.000Z'

export interface SeedInvoice {
  number: string
  date?: string
  due?: string | null
  amount?: number
  currency?: string | null
  status?: string
  locked?: boolean
  paidAt?: string | null
  customer?: string
  createdAt?: string
}

export function seedInvoice(host: AuthHost, userId: number, i: SeedInvoice): number {
  const info = host.data.db
    .prepare(
      `INSERT INTO invoices (uuid, invoice_number, user_id, customer_name, invoice_date, due_date, total_amount, status,
        currency, locked_at, pdf_data, paid_at, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`,
    )
    .run(
      `uuid-${i.number}`, i.number, userId, i.customer ?? 'Acme Ltd', i.date ?? '2026-03-01', i.due === undefined ? '2026-03-15' : i.due,
      i.amount ?? 100, i.status ?? 'draft', i.currency === undefined ? 'EUR' : i.currency,
      i.locked ? STAMP : null, i.locked ? 'JVBERi0xLjQ=' : null, i.paidAt ?? null, i.createdAt ?? STAMP, STAMP,
    )
  return Number(info.lastInsertRowid)
}

export interface SeedQuote {
  number: string
  date?: string
  validUntil?: string | null
  amount?: number
  status?: string
  customer?: string
  createdAt?: string
}

export function seedQuote(host: AuthHost, userId: number, q: SeedQuote): number {
  const customer = host.data.db
    .prepare("INSERT INTO customers (uuid, name, created_by, created_at, updated_at) VALUES (?, 'Acme Ltd', ?, ?, ?)")
    .run(`customer-${q.number}`, userId, STAMP, STAMP)
  const info = host.data.db
    .prepare(
      `INSERT INTO quotes (uuid, quote_number, user_id, customer_id, customer_name, quote_date, valid_until, total_amount, status, currency,
        created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'EUR', ?, ?)`,
    )
    .run(
      `uuid-${q.number}`, q.number, userId, Number(customer.lastInsertRowid), q.customer ?? 'Acme Ltd', q.date ?? '2026-03-01',
      q.validUntil === undefined ? null : q.validUntil, q.amount ?? 100, q.status ?? 'draft', q.createdAt ?? STAMP, STAMP,
    )
  return Number(info.lastInsertRowid)
}

/** Makes the window narrower than 40rem for the screens mounted afterwards. */
export function narrowWindow(): void {
  const matchMedia = window.matchMedia.bind(window)
  vi.spyOn(window, 'matchMedia').mockImplementation((query: string) =>
    query === WIDE_WINDOW_QUERY
      ? ({ matches: false, addEventListener: () => {}, removeEventListener: () => {} } as unknown as MediaQueryList)
      : matchMedia(query),
  )
}

/** Collects every notification sent during each test. */
export function useNotificationLog(): NotificationMessage[] {
  const messages: NotificationMessage[] = []
  const collect = (message: NotificationMessage) => messages.push(message)
  beforeEach(() => {
    messages.length = 0
    notificationBus.on('notify', collect)
  })
  afterEach(() => notificationBus.off('notify', collect))
  return messages
}

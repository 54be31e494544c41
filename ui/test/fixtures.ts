// Small builders and hooks shared by the service's tests.
import { afterEach, beforeEach, vi, type MockInstance } from 'vitest'
import { setClock } from '../utils/clock'
import { onDbWrite } from '../services/dbWriteBus'
import type { InvoiceInput, InvoiceItemInput, QuoteInput, QuoteItemInput } from '../utils/records'
import { FakeHost } from './databaseHost'

export interface TestContext {
  host: FakeHost
  /** "db-write" signals received since the test began. */
  events: () => number
  log: MockInstance<typeof console.log>
  error: MockInstance<typeof console.error>
}

/**
 * Gives each test a fresh database, a fixed clock (local 2026-03-15 10:00) and
 * a counter of "db-write" signals; console output is captured, not printed.
 */
export function useFakeHost(start = new Date(2026, 2, 15, 10, 0, 0)): TestContext {
  const ctx = {} as TestContext
  let stopEvents: () => void = () => {}
  let restoreClock: () => void = () => {}
  beforeEach(() => {
    ctx.host = new FakeHost()
    let count = 0
    stopEvents = onDbWrite(() => {
      count += 1
    })
    ctx.events = () => count
    restoreClock = setClock(() => new Date(start))
    ctx.log = vi.spyOn(console, 'log').mockImplementation(() => {})
    ctx.error = vi.spyOn(console, 'error').mockImplementation(() => {})
    localStorage.removeItem('locale')
  })
  afterEach(() => {
    stopEvents()
    restoreClock()
    ctx.host.dispose()
    vi.restoreAllMocks()
  })
  return ctx
}

/** Inserts a user straight into the database; answers its id. */
export function seedUser(host: FakeHost, name = 'Ada', uuid: string | null = `user-${name}`): number {
  const info = host.db
    .prepare('INSERT INTO users (uuid, name, created_at, updated_at) VALUES (?, ?, ?, ?)')
    .run(uuid, name, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')
  return Number(info.lastInsertRowid)
}

export function invoiceInput(userId: number, overrides: Partial<InvoiceInput> = {}): InvoiceInput {
  return {
    invoice_number: 'INV-2026-03-1',
    user_id: userId,
    customer_id: null,
    customer_name: 'Acme Ltd',
    invoice_date: '2026-03-15',
    total_amount: 119,
    status: 'draft',
    ...overrides,
  }
}

export function lineItem(position: number, overrides: Partial<InvoiceItemInput> = {}): InvoiceItemInput {
  return {
    position,
    description: `Line ${position}`,
    quantity: 1,
    unit: 'piece',
    unit_price: 100,
    tax_rate: 19,
    discount: 0,
    total: 100,
    ...overrides,
  }
}

export function quoteInput(userId: number, customerId: number, overrides: Partial<QuoteInput> = {}): QuoteInput {
  return {
    quote_number: 'A-2026-0001',
    user_id: userId,
    customer_id: customerId,
    customer_name: 'Acme Ltd',
    quote_date: '2026-03-15',
    total_amount: 119,
    status: 'draft',
    ...overrides,
  }
}

export function quoteItem(position: number, overrides: Partial<QuoteItemInput> = {}): QuoteItemInput {
  return lineItem(position, overrides)
}

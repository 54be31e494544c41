import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import AnalysisDashboardView from './AnalysisDashboardView.vue'
import { mountScreen, seedUser, settle, useScreenHost } from '../test/screen'
import { seedInvoice, seedQuote } from '../test/documents'
import { useAuth } from '../composables/useAuth'
import { setClock } from '../utils/clock'
import { setIpcTransport, type IpcArgs } from '../services/ipc'

// The web view's canvas does not exist here: the charts stand in as boxes that
// show what they were given. Their option sets have tests of their own.
vi.mock('../components/charts/StatusPieChart.vue', async () => {
  const { defineComponent, h } = await import('vue')
  return {
    default: defineComponent({
      props: { data: { type: Object, required: true } },
      setup: (props) => () => h('div', { 'data-test': 'status-pie-chart' }, JSON.stringify(props.data)),
    }),
  }
})
vi.mock('../components/charts/MonthlyTrendChart.vue', async () => {
  const { defineComponent, h } = await import('vue')
  return {
    default: defineComponent({
      props: { data: { type: Array, required: true }, mode: { type: String, required: true } },
      setup: (props) => () => h('div', { 'data-test': 'monthly-trend-chart' }, `${props.mode} ${JSON.stringify(props.data)}`),
    }),
  }
})

const ctx = useScreenHost()
let restoreClock = () => {}
let restoreTransport = () => {}

beforeEach(() => {
  restoreClock = setClock(() => new Date(2026, 2, 15, 10))
})
afterEach(() => {
  restoreTransport()
  restoreTransport = () => {}
  restoreClock()
})

function loggedIn(): number {
  const id = seedUser(ctx.host, 'Ada')
  useAuth().currentUser.value = { id, name: 'Ada' }
  return id
}

const figure = (wrapper: VueWrapper, key: string) => wrapper.get(`[data-test=figure-${key}] [data-test=figure-value]`).text()
const selects = () => ctx.host.data.count('plugin:sql|select')

async function choosePeriod(wrapper: VueWrapper, period: string): Promise<void> {
  await wrapper.get('[data-test=dashboard-period]').setValue(period)
}

/** Holds back the answers to statements bound to `value` until `release` is called. */
function holdStatementsWith(value: string): { release: () => void } {
  const host = ctx.host as unknown as { handle(command: string, args: IpcArgs): Promise<unknown> }
  let release = () => {}
  const gate = new Promise<void>((resolve) => (release = resolve))
  restoreTransport = setIpcTransport(async (command, args) => {
    if (Array.isArray(args.values) && args.values.includes(value)) await gate
    return host.handle(command, args)
  })
  return { release }
}

function seedMonth(userId: number): void {
  seedInvoice(ctx.host, userId, { number: 'I-1', date: '2026-03-02', status: 'paid', amount: 1200, customer: 'Adler', createdAt: '2026-03-02T10:00:00Z' })
  seedInvoice(ctx.host, userId, { number: 'I-2', date: '2026-03-05', status: 'sent', amount: 300, customer: 'Berg', createdAt: '2026-03-05T10:00:00Z' })
  seedInvoice(ctx.host, userId, { number: 'I-3', date: '2026-03-06', status: 'sent', amount: 200, customer: 'Berg', createdAt: '2026-03-06T10:00:00Z' })
  seedInvoice(ctx.host, userId, { number: 'I-OLD', date: '2026-02-10', status: 'paid', amount: 5000, customer: 'Cruz', createdAt: '2026-02-10T10:00:00Z' })
  seedQuote(ctx.host, userId, { number: 'Q-1', date: '2026-03-03', status: 'accepted', createdAt: '2026-03-03T10:00:00Z' })
  seedQuote(ctx.host, userId, { number: 'Q-2', date: '2026-03-04', status: 'accepted', createdAt: '2026-03-04T10:00:00Z' })
  seedQuote(ctx.host, userId, { number: 'Q-3', date: '2026-03-07', status: 'rejected', createdAt: '2026-03-07T10:00:00Z' })
}

describe('AnalysisDashboardView', () => {
  it('opens on Current Month, lists the nine periods and shows the figures of the month', async () => {
    const userId = loggedIn()
    seedMonth(userId)
    const { wrapper } = await mountScreen('/analysis', AnalysisDashboardView)
    const select = wrapper.get('[data-test=dashboard-period]').element as HTMLSelectElement
    expect(select.value).toBe('current_month')
    expect([...select.options].map((o) => o.text)).toEqual([
      'All Time', 'Last 7 Days', 'Last 14 Days', 'Last 30 Days', 'Current Month', 'Last Month', 'Current Quarter',
      'Current Year', 'Last Year',
    ])
    expect(figure(wrapper, 'revenue')).toBe('€1,200.00')
    expect(figure(wrapper, 'open')).toBe('€500.00')
    expect(wrapper.get('[data-test=figure-open] [data-test=figure-note]').text()).toBe('2 invoices')
    // Customers count whatever the period: the quotes' three customer rows.
    expect(figure(wrapper, 'customers')).toBe('3')
    expect(figure(wrapper, 'conversion')).toBe('66.7%')
    expect(wrapper.findAll('[data-test=recent-invoices] [data-test=recent-row]').map((r) => r.text())).toEqual([
      'I-3Berg€200.00Sent', 'I-2Berg€300.00Sent', 'I-1Adler€1,200.00Paid',
    ])
    expect(wrapper.findAll('[data-test=recent-quotes] [data-test=recent-row]').map((r) => r.text())).toEqual([
      'Q-3Acme Ltd€100.00Rejected', 'Q-2Acme Ltd€100.00Accepted', 'Q-1Acme Ltd€100.00Accepted',
    ])
    expect(wrapper.findAll('[data-test=top-customer]').map((r) => r.text())).toEqual(['1Adler€1,200.00'])
    expect(wrapper.get('[data-test=status-pie-chart]').text()).toBe('{"draft":0,"sent":2,"paid":1,"cancelled":0}')
    expect(wrapper.get('[data-test=monthly-trend-chart]').text()).toBe('revenue [{"month":"2026-03","revenue":1200,"count":3}]')
  })

  it('changing the period reloads; switching the trend mode does not', async () => {
    const userId = loggedIn()
    seedMonth(userId)
    const { wrapper } = await mountScreen('/analysis', AnalysisDashboardView)
    const before = selects()
    await wrapper.get('[data-test=trend-count]').trigger('click')
    await settle()
    expect(selects()).toBe(before)
    expect(wrapper.get('[data-test=trend-count]').attributes('aria-pressed')).toBe('true')
    expect(wrapper.get('[data-test=monthly-trend-chart]').text()).toMatch(/^count /)

    await choosePeriod(wrapper, 'all_time')
    await settle()
    expect(selects()).toBeGreaterThan(before)
    expect(figure(wrapper, 'revenue')).toBe('€6,200.00')
    expect(wrapper.get('[data-test=trend-count]').attributes('aria-pressed')).toBe('true')
  })

  it('says No data available in both chart cards for a period without invoices, still counting customers', async () => {
    const userId = loggedIn()
    seedMonth(userId)
    const { wrapper } = await mountScreen('/analysis', AnalysisDashboardView)
    await choosePeriod(wrapper, 'last_year')
    await settle()
    expect(wrapper.get('[data-test=card-status] [data-test=no-data]').text()).toBe('No data available')
    expect(wrapper.get('[data-test=card-trend] [data-test=no-data]').text()).toBe('No data available')
    expect(wrapper.find('[data-test=top-customers] [data-test=no-data]').exists()).toBe(true)
    expect(figure(wrapper, 'customers')).toBe('3')
    expect(figure(wrapper, 'conversion')).toBe('0.0%')
  })

  it('keeps the figures of the newest period when an older answer arrives last', async () => {
    const userId = loggedIn()
    seedMonth(userId)
    const { wrapper } = await mountScreen('/analysis', AnalysisDashboardView)
    // Last Month (February) answers late; All Time, chosen after it, answers first.
    const held = holdStatementsWith('2026-02-01')
    await choosePeriod(wrapper, 'last_month')
    await settle()
    expect(wrapper.find('[data-test=dashboard-loading]').exists()).toBe(true)
    await choosePeriod(wrapper, 'all_time')
    await settle()
    expect(figure(wrapper, 'revenue')).toBe('€6,200.00')
    held.release()
    await settle()
    expect(figure(wrapper, 'revenue')).toBe('€6,200.00')
    expect(wrapper.find('[data-test=dashboard-loading]').exists()).toBe(false)
  })

  it('keeps the last figures when a load fails, and shows only the header when the first one does', async () => {
    const userId = loggedIn()
    seedMonth(userId)
    const { wrapper } = await mountScreen('/analysis', AnalysisDashboardView)
    let refusing = true
    ctx.host.data.refuse((query) => (refusing && query.includes('FROM quotes') ? 'disk I/O error' : null))
    await choosePeriod(wrapper, 'all_time')
    await settle()
    expect(console.error).toHaveBeenCalledWith('Failed to load dashboard stats:', 'disk I/O error')
    expect(figure(wrapper, 'revenue')).toBe('€1,200.00')

    const first = await mountScreen('/analysis', AnalysisDashboardView)
    expect(first.wrapper.find('[data-test=dashboard-content]').exists()).toBe(false)
    expect(first.wrapper.find('[data-test=dashboard-loading]').exists()).toBe(false)
    expect(first.wrapper.text()).toContain('Analysis')
    refusing = false
  })

  it('starts in its loading state while nobody is signed in', async () => {
    const { wrapper } = await mountScreen('/analysis', AnalysisDashboardView)
    expect(wrapper.find('[data-test=dashboard-loading]').text()).toBe('Loading...')
    expect(selects()).toBe(0)
  })

  it('opens a recent invoice or quote and the full lists', async () => {
    const userId = loggedIn()
    seedMonth(userId)
    const { wrapper, router } = await mountScreen('/analysis', AnalysisDashboardView)
    await wrapper.get('[data-test=recent-invoices] [data-test=recent-row]').trigger('click')
    await settle()
    expect(router.currentRoute.value.path).toMatch(/^\/invoices\/\d+$/)
    await router.push('/analysis')
    await settle()
    const again = wrapper
    await again.get('[data-test=recent-quotes] [data-test=view-all]').trigger('click')
    await settle()
    expect(router.currentRoute.value.path).toBe('/quotes')
  })
})

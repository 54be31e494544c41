import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import QuotesView from './QuotesView.vue'
import TemplatesView from './TemplatesView.vue'
import { mountScreen, seedUser, settle, useScreenHost } from '../test/screen'
import { narrowWindow, seedQuote, useNotificationLog } from '../test/documents'
import { useAuth } from '../composables/useAuth'
import { createTemplate, listTemplates } from '../services/templates'
import { setClock } from '../utils/clock'

const ctx = useScreenHost()
const messages = useNotificationLog()
let restoreClock = () => {}

beforeEach(() => {
  restoreClock = setClock(() => new Date(2026, 2, 15, 23, 30))
})
afterEach(() => {
  restoreClock()
})

function loggedIn(): number {
  const id = seedUser(ctx.host, 'Ada')
  useAuth().currentUser.value = { id, name: 'Ada' }
  return id
}

function rowOf(wrapper: VueWrapper, text: string) {
  const row = wrapper.findAll('[data-test=table-row]').find((r) => r.text().includes(text))
  if (!row) throw new Error(`no row ${text}`)
  return row
}

const actions = (wrapper: VueWrapper, text: string) => rowOf(wrapper, text).findAll('button').map((b) => b.text())
const badgeOf = (wrapper: VueWrapper, text: string) => rowOf(wrapper, text).get('[data-test=status-badge]')
const warned = (wrapper: VueWrapper, text: string) => rowOf(wrapper, text).get('[data-test=valid-until]').classes('text-warning')
const storedStatus = (id: number) => (ctx.host.data.db.prepare('SELECT status FROM quotes WHERE id = ?').get(id) as { status: string }).status

const dialogButton = (label: string) =>
  [...document.body.querySelectorAll<HTMLButtonElement>('[role=dialog] button')].find((b) => b.textContent?.trim() === label)!

describe('QuotesView', () => {
  it.each([
    { status: 'sent', validUntil: '2026-03-15', badge: 'Expired', variant: 'warning', warn: true, acts: ['Edit', 'Mark as Accepted', 'Mark as Rejected', 'Delete'] },
    { status: 'sent', validUntil: '2026-03-16', badge: 'Sent', variant: 'info', warn: false, acts: ['Edit', 'Mark as Accepted', 'Mark as Rejected', 'Delete'] },
    { status: 'draft', validUntil: '2026-01-31', badge: 'Expired', variant: 'warning', warn: true, acts: ['Edit', 'Delete'] },
    { status: 'draft', validUntil: null, badge: 'Draft', variant: 'default', warn: false, acts: ['Edit', 'Delete'] },
    { status: 'accepted', validUntil: '2026-01-31', badge: 'Accepted', variant: 'success', warn: true, acts: ['Edit', 'Convert to Invoice', 'Delete'] },
    { status: 'rejected', validUntil: '2026-03-20', badge: 'Rejected', variant: 'error', warn: false, acts: ['Edit', 'Delete'] },
    { status: 'on_hold', validUntil: null, badge: 'on_hold', variant: 'default', warn: false, acts: ['Edit', 'Delete'] },
    { status: 'on_hold', validUntil: '2026-03-01', badge: 'Expired', variant: 'warning', warn: true, acts: ['Edit', 'Delete'] },
  ])('a $status quote valid until $validUntil shows $badge', async ({ status, validUntil, badge, variant, warn, acts }) => {
    const userId = loggedIn()
    seedQuote(ctx.host, userId, { number: 'A-2026-0001', status, validUntil })
    const { wrapper } = await mountScreen('/quotes', QuotesView)
    expect(badgeOf(wrapper, 'A-2026-0001').text()).toBe(badge)
    expect(badgeOf(wrapper, 'A-2026-0001').attributes('data-variant')).toBe(variant)
    expect(warned(wrapper, 'A-2026-0001')).toBe(warn)
    expect(actions(wrapper, 'A-2026-0001')).toEqual(acts)
  })

  it('lists the quotes newest first with their dates and amounts', async () => {
    const userId = loggedIn()
    seedQuote(ctx.host, userId, { number: 'A-1', date: '2025-01-05', validUntil: null, amount: 1234.5 })
    seedQuote(ctx.host, userId, { number: 'A-2', date: '2025-02-05', validUntil: '2026-04-30' })
    const { wrapper } = await mountScreen('/quotes', QuotesView)
    expect(wrapper.findAll('[data-test=table-row]').map((r) => r.findAll('td').slice(0, 5).map((c) => c.text()))).toEqual([
      ['A-2', 'Acme Ltd', 'Feb 5, 2025', 'Apr 30, 2026', '€100.00'],
      ['A-1', 'Acme Ltd', 'Jan 5, 2025', '-', '€1,234.50'],
    ])
  })

  it('accepts a sent quote that expired today: Accepted, its date still in the warning colour', async () => {
    const userId = loggedIn()
    const id = seedQuote(ctx.host, userId, { number: 'A-1', status: 'sent', validUntil: '2026-03-15' })
    const { wrapper } = await mountScreen('/quotes', QuotesView)
    await rowOf(wrapper, 'A-1').get('[data-test=action-accept]').trigger('click')
    await settle()
    expect(storedStatus(id)).toBe('accepted')
    expect(badgeOf(wrapper, 'A-1').text()).toBe('Accepted')
    expect(warned(wrapper, 'A-1')).toBe(true)
  })

  it('rejects a sent quote, and keeps the list when a status change fails', async () => {
    const userId = loggedIn()
    const id = seedQuote(ctx.host, userId, { number: 'A-1', status: 'sent', validUntil: null })
    const { wrapper } = await mountScreen('/quotes', QuotesView)
    let refusing = true
    ctx.host.data.refuse((query) => (refusing && query.startsWith('UPDATE quotes') ? 'database is locked' : null))
    await rowOf(wrapper, 'A-1').get('[data-test=action-accept]').trigger('click')
    await settle()
    expect(console.error).toHaveBeenCalledWith('Failed to mark quote as accepted:', 'database is locked')
    expect(badgeOf(wrapper, 'A-1').text()).toBe('Sent')

    const fresh = await mountScreen('/quotes', QuotesView)
    refusing = false
    await rowOf(fresh.wrapper, 'A-1').get('[data-test=action-reject]').trigger('click')
    await settle()
    expect(storedStatus(id)).toBe('rejected')
    expect(actions(fresh.wrapper, 'A-1')).toEqual(['Edit', 'Delete'])
  })

  it('converts an accepted quote into a new invoice each time, opening it with a success message', async () => {
    const userId = loggedIn()
    const id = seedQuote(ctx.host, userId, { number: 'A-1', status: 'accepted', amount: 250 })
    const { wrapper, router } = await mountScreen('/quotes', QuotesView)
    await rowOf(wrapper, 'A-1').get('[data-test=action-convert]').trigger('click')
    await settle()
    const first = ctx.host.data.rows<{ id: number; total_amount: number; status: string }>('SELECT id, total_amount, status FROM invoices')
    expect(first).toEqual([{ id: expect.any(Number), total_amount: 250, status: 'draft' }])
    expect(router.currentRoute.value.path).toBe(`/invoices/${first[0].id}`)
    expect(messages).toEqual([{ type: 'success', message: 'Convert to Invoice' }])
    expect(storedStatus(id)).toBe('accepted')

    const again = await mountScreen('/quotes', QuotesView)
    await rowOf(again.wrapper, 'A-1').get('[data-test=action-convert]').trigger('click')
    await settle()
    expect(ctx.host.data.rows('SELECT id FROM invoices')).toHaveLength(2)
  })

  it('makes one invoice when Convert to Invoice is pressed twice in quick succession', async () => {
    const userId = loggedIn()
    seedQuote(ctx.host, userId, { number: 'A-1', status: 'accepted', amount: 250 })
    const { wrapper, router } = await mountScreen('/quotes', QuotesView)
    const convert = rowOf(wrapper, 'A-1').get('[data-test=action-convert]')
    await Promise.all([convert.trigger('click'), convert.trigger('click')])
    await settle()
    const invoices = ctx.host.data.rows<{ id: number }>('SELECT id FROM invoices')
    expect(invoices).toHaveLength(1)
    expect(router.currentRoute.value.path).toBe(`/invoices/${invoices[0].id}`)
    expect(messages).toEqual([{ type: 'success', message: 'Convert to Invoice' }])
  })

  it('reports a failed conversion in English with its reason and stays', async () => {
    const userId = loggedIn()
    seedQuote(ctx.host, userId, { number: 'A-1', status: 'accepted' })
    const { wrapper, router } = await mountScreen('/quotes', QuotesView)
    ctx.host.data.refuse((query) => (query.startsWith('INSERT INTO invoices') ? 'disk full' : null))
    await rowOf(wrapper, 'A-1').get('[data-test=action-convert]').trigger('click')
    await settle()
    expect(messages).toEqual([{ type: 'error', message: 'Failed to convert quote to invoice: disk full' }])
    expect(console.error).toHaveBeenCalledWith('Failed to convert quote to invoice:', 'disk full')
    expect(router.currentRoute.value.path).toBe('/quotes')
  })

  it('deletes a quote of any status after the danger dialog', async () => {
    const userId = loggedIn()
    seedQuote(ctx.host, userId, { number: 'A-1', status: 'accepted' })
    const { wrapper } = await mountScreen('/quotes', QuotesView)
    await rowOf(wrapper, 'A-1').get('[data-test=action-delete]').trigger('click')
    await settle()
    expect(document.body.querySelector('[role=dialog] h2')!.textContent).toBe('Delete Quote')
    expect(document.body.querySelector('[role=dialog]')!.textContent).toContain('Are you sure you want to delete this quote?')
    dialogButton('Delete').click()
    await settle()
    expect(ctx.host.data.rows('SELECT id FROM quotes')).toEqual([])
    expect(wrapper.get('[data-test=table-empty]').text()).toBe('No quotes yet')
  })

  it('shows cards below the breakpoint with the expiry and a wrapping row of actions', async () => {
    narrowWindow()
    const userId = loggedIn()
    const id = seedQuote(ctx.host, userId, { number: 'A-1', status: 'sent', validUntil: '2026-03-01' })
    const { wrapper, router } = await mountScreen('/quotes', QuotesView)
    const card = wrapper.get('[data-test=record-card]')
    expect(card.get('[data-test=status-badge]').text()).toBe('Expired')
    expect(card.get('[data-test=valid-until]').text()).toBe('Valid Until: Mar 1, 2026')
    await card.get('[data-test=action-accept]').trigger('click')
    await settle()
    expect(router.currentRoute.value.path).toBe('/quotes')
    await wrapper.get('[data-test=record-card]').trigger('click')
    await settle()
    expect(router.currentRoute.value.path).toBe(`/quotes/${id}`)
  })

  it('logs a failed load and keeps the list empty', async () => {
    loggedIn()
    ctx.host.data.refuse((query) => (query.includes('FROM quotes') ? 'disk I/O error' : null))
    const { wrapper } = await mountScreen('/quotes', QuotesView)
    expect(console.error).toHaveBeenCalledWith('Failed to load quotes:', 'disk I/O error')
    expect(wrapper.get('[data-test=table-empty]').text()).toBe('No quotes yet')
  })
})

describe('TemplatesView', () => {
  const item = (position: number, quantity: number, unit_price: number, discount = 0) => ({
    position, description: `Item ${position}`, quantity, unit_price, unit: 'piece', tax_rate: 19, discount,
  })

  it('lists templates by name with item count and the net total before tax', async () => {
    const userId = loggedIn()
    await createTemplate({ user_id: userId, name: 'Website', currency: 'USD' }, [item(1, 2, 100, 10), item(2, 1, 50)])
    await createTemplate({ user_id: userId, name: 'Audit' }, [])
    const { wrapper } = await mountScreen('/templates', TemplatesView)
    expect(wrapper.findAll('[data-test=table-row]').map((r) => r.findAll('td').slice(0, 3).map((c) => c.text()))).toEqual([
      ['Audit', '0', '€0.00'],
      ['Website', '2', '$230.00'],
    ])
  })

  it('opens a template from its row, and deletes one so it leaves every list', async () => {
    const userId = loggedIn()
    const id = await createTemplate({ user_id: userId, name: 'Audit' }, [])
    const { wrapper } = await mountScreen('/templates', TemplatesView)
    await rowOf(wrapper, 'Audit').get('[data-test=action-delete]').trigger('click')
    await settle()
    expect(document.body.querySelector('[role=dialog] h2')!.textContent).toBe('Delete Template')
    dialogButton('Delete').click()
    await settle()
    expect(wrapper.get('[data-test=table-empty]').text()).toBe('No templates yet')
    expect(await listTemplates(userId)).toEqual([])
    expect(ctx.host.data.rows('SELECT is_deleted FROM templates WHERE id = ?', id)).toEqual([{ is_deleted: 1 }])

    await createTemplate({ user_id: userId, name: 'Retainer' }, [])
    const again = await mountScreen('/templates', TemplatesView)
    await rowOf(again.wrapper, 'Retainer').trigger('click')
    await settle()
    expect(again.router.currentRoute.value.path).toMatch(/^\/templates\/\d+$/)

  })

  it('shows cards with the item count below the breakpoint, and logs a failed delete', async () => {
    narrowWindow()
    const userId = loggedIn()
    await createTemplate({ user_id: userId, name: 'Audit' }, [item(1, 1, 80)])
    const { wrapper } = await mountScreen('/templates', TemplatesView)
    expect(wrapper.get('[data-test=record-card]').text()).toContain('Items: 1')
    ctx.host.data.refuse((query) => (query.startsWith('UPDATE templates') ? 'readonly database' : null))
    await wrapper.get('[data-test=action-delete]').trigger('click')
    await settle()
    dialogButton('Delete').click()
    await settle()
    expect(console.error).toHaveBeenCalledWith('Failed to delete template:', 'readonly database')
    expect(wrapper.findAll('[data-test=record-card]')).toHaveLength(1)
  })
})

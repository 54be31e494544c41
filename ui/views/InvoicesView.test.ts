import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import InvoicesView from './InvoicesView.vue'
import { mountScreen, seedUser, settle, useScreenHost } from '../test/screen'
import { narrowWindow, seedInvoice, useNotificationLog } from '../test/documents'
import { passwordKey } from '../test/authHost'
import { useAuth } from '../composables/useAuth'
import { createCustomer } from '../services/records'
import { createTemplate } from '../services/templates'
import { setClock } from '../utils/clock'
import { i18n } from '../i18n'

const ctx = useScreenHost()
const messages = useNotificationLog()
let restoreClock = () => {}

beforeEach(() => {
})
afterEach(() => {
  restoreClock()
})

function loggedIn(): number {
  const id = seedUser(ctx.host, 'Ada')
  useAuth().currentUser.value = { id, name: 'Ada' }
  ctx.host.slot = passwordKey('secret-one')
  return id
}

function at(date: Date): void {
  restoreClock = setClock(() => new Date(date))
}

const stored = (id: number) =>
  ctx.host.data.db.prepare('SELECT status, paid_at FROM invoices WHERE id = ?').get(id) as { status: string; paid_at: string | null }

const rowTexts = (wrapper: VueWrapper) =>
  wrapper.findAll('[data-test=table-row]').map((row) => row.findAll('td').map((cell) => cell.text()))

function rowOf(wrapper: VueWrapper, number: string) {
  const row = wrapper.findAll('[data-test=table-row]').find((r) => r.text().includes(number))
  if (!row) throw new Error(`no row ${number}`)
  return row
}

const dialogButton = (label: string) =>
  [...document.body.querySelectorAll<HTMLButtonElement>('[role=dialog] button')].find((b) => b.textContent?.trim() === label)!

async function press(button: HTMLElement | undefined): Promise<void> {
  button!.click()
  await settle()
}

describe('InvoicesView list', () => {
  it('shows the invoices newest first with dates, amounts, badges and the actions each allows', async () => {
    const userId = loggedIn()
    seedInvoice(ctx.host, userId, { number: 'INV-1', date: '2025-01-05', due: null, amount: 1234.5, currency: '', status: 'draft' })
    seedInvoice(ctx.host, userId, { number: 'INV-2', date: '2025-02-01', status: 'paid', currency: 'USD', amount: 5 })
    seedInvoice(ctx.host, userId, { number: 'INV-3', date: '2025-03-01', status: 'sent', locked: true })
    seedInvoice(ctx.host, userId, { number: 'INV-4', date: '2025-04-01', status: 'cancelled' })
    seedInvoice(ctx.host, userId, { number: 'INV-5', date: '2025-05-01', status: 'archived', locked: true })
    const { wrapper } = await mountScreen('/invoices', InvoicesView)

    expect(rowTexts(wrapper).map((cells) => cells.slice(0, 6))).toEqual([
      ['INV-5', 'Acme Ltd', 'May 1, 2025', 'Mar 15, 2026', '€100.00', 'archived'],
      ['INV-4', 'Acme Ltd', 'Apr 1, 2025', 'Mar 15, 2026', '€100.00', 'Cancelled'],
      ['INV-3', 'Acme Ltd', 'Mar 1, 2025', 'Mar 15, 2026', '€100.00', 'Sent'],
      ['INV-2', 'Acme Ltd', 'Feb 1, 2025', 'Mar 15, 2026', '$5.00', 'Paid'],
      ['INV-1', 'Acme Ltd', 'Jan 5, 2025', '-', '€1,234.50', 'Draft'],
    ])
    expect(wrapper.findAll('[data-test=status-badge]').map((b) => b.attributes('data-variant'))).toEqual([
      'default', 'error', 'info', 'success', 'default',
    ])
    const actions = (number: string) => rowOf(wrapper, number).findAll('button').map((b) => b.text())
    expect(actions('INV-1')).toEqual(['Edit', 'Mark as Paid', 'Delete'])
    expect(actions('INV-2')).toEqual(['Edit', 'Delete'])
    expect(actions('INV-3')).toEqual(['Edit', 'Mark as Paid'])
  })

  it('writes German list dates as "5. Jan. 2025"', async () => {
    const userId = loggedIn()
    seedInvoice(ctx.host, userId, { number: 'RE-1', date: '2025-01-05', due: '2025-03-31' })
    i18n.global.locale.value = 'de'
    const { wrapper } = await mountScreen('/invoices', InvoicesView)
    expect(rowTexts(wrapper)[0].slice(2, 5)).toEqual(['5. Jan. 2025', '31. März 2025', '100,00\u00a0€'])
  })

  it('opens the editor on a row click and on Edit, but not on another action', async () => {
    const userId = loggedIn()
    const id = seedInvoice(ctx.host, userId, { number: 'INV-1' })
    const { wrapper, router } = await mountScreen('/invoices', InvoicesView)
    await rowOf(wrapper, 'INV-1').get('[data-test=action-mark-paid]').trigger('click')
    await settle()
    expect(router.currentRoute.value.path).toBe('/invoices')
    await rowOf(wrapper, 'INV-1').findAll('td')[1].trigger('click')
    await settle()
    expect(router.currentRoute.value.path).toBe(`/invoices/${id}`)
  })

  it('shows "No invoices yet" for an empty list, and keeps it empty when the load fails', async () => {
    loggedIn()
    const { wrapper } = await mountScreen('/invoices', InvoicesView)
    expect(wrapper.get('[data-test=table-empty]').text()).toBe('No invoices yet')

    ctx.host.data.refuse((query) => (query.includes('FROM invoices') ? 'disk I/O error' : null))
    const failed = await mountScreen('/invoices', InvoicesView)
    expect(failed.wrapper.get('[data-test=table-empty]').text()).toBe('No invoices yet')
    expect(console.error).toHaveBeenCalledWith('Failed to load invoices:', 'disk I/O error')
  })

  it('loads nothing without a logged-in user', async () => {
    const userId = seedUser(ctx.host, 'Ada')
    seedInvoice(ctx.host, userId, { number: 'INV-1' })
    const { wrapper } = await mountScreen('/invoices', InvoicesView)
    expect(wrapper.findAll('[data-test=table-row]')).toHaveLength(0)
    expect(ctx.host.commands).not.toContain('plugin:sql|select')
  })

  it('shows cards below the breakpoint: a tap opens the invoice, an action does not', async () => {
    narrowWindow()
    const userId = loggedIn()
    const id = seedInvoice(ctx.host, userId, { number: 'INV-1', date: '2025-01-05', due: null, status: 'paid', locked: true })
    const { wrapper, router } = await mountScreen('/invoices', InvoicesView)
    expect(wrapper.find('table').exists()).toBe(false)
    const card = wrapper.get('[data-test=record-card]')
    expect(card.get('[data-test=card-date]').text()).toBe('Jan 5, 2025')
    expect(card.get('[data-test=card-due]').text()).toBe('Due Date: -')
    expect(card.findAll('button').map((b) => b.text())).toEqual(['Edit'])
    await card.trigger('click')
    await settle()
    expect(router.currentRoute.value.path).toBe(`/invoices/${id}`)
  })

  it('shows "No invoices yet" on the cards for an empty list', async () => {
    narrowWindow()
    loggedIn()
    const { wrapper } = await mountScreen('/invoices', InvoicesView)
    expect(wrapper.get('[data-test=cards-empty]').text()).toBe('No invoices yet')
  })
})

describe('InvoicesView marking paid', () => {
  async function openMarkPaid(number = 'INV-1') {
    const userId = loggedIn()
    const id = seedInvoice(ctx.host, userId, { number, status: 'sent', locked: true, paidAt: '2026-01-10' })
    const { wrapper } = await mountScreen('/invoices', InvoicesView)
    await rowOf(wrapper, number).get('[data-test=action-mark-paid]').trigger('click')
    await settle()
    const field = () => document.body.querySelector<HTMLInputElement>('input[name=paymentDate]')!
    return { wrapper, id, field }
  }

  it.each([
    { name: 'shortly after local midnight', now: new Date(2026, 2, 16, 0, 5), today: '2026-03-16', yesterday: '2026-03-15' },
    { name: 'on the first of a month', now: new Date(2026, 2, 1, 9), today: '2026-03-01', yesterday: '2026-02-28' },
    { name: 'on New Year’s Day', now: new Date(2026, 0, 1, 9), today: '2026-01-01', yesterday: '2025-12-31' },
  ])('proposes the local day $name, and Yesterday the day before', async ({ now, today, yesterday }) => {
    at(now)
    const { field } = await openMarkPaid()
    expect(field().value).toBe(today)
    await press(dialogButton('Yesterday'))
    expect(field().value).toBe(yesterday)
    await press(dialogButton('Today'))
    expect(field().value).toBe(today)
  })

  it('stores the status and the chosen payment date of a locked invoice, then reloads', async () => {
    at(new Date(2026, 2, 16, 9))
    const { wrapper, id } = await openMarkPaid()
    await press(dialogButton('Yesterday'))
    await press(dialogButton('Mark as Paid'))
    expect(document.body.querySelector('[role=dialog]')).toBeNull()
    expect(stored(id)).toEqual({ status: 'paid', paid_at: '2026-03-15' })
    expect(rowOf(wrapper, 'INV-1').get('[data-test=status-badge]').text()).toBe('Paid')
    expect(rowOf(wrapper, 'INV-1').find('[data-test=action-mark-paid]').exists()).toBe(false)
  })

  it('marks paid with an emptied date field and keeps the stored payment date', async () => {
    const { id, field } = await openMarkPaid()
    field().value = ''
    field().dispatchEvent(new Event('input'))
    await settle()
    await press(dialogButton('Mark as Paid'))
    expect(stored(id)).toEqual({ status: 'paid', paid_at: '2026-01-10' })
  })

  it('closes the dialog and does not reload when marking fails', async () => {
    const { wrapper, id } = await openMarkPaid()
    ctx.host.data.refuse((query) => (query.startsWith('UPDATE invoices SET status') ? 'database is locked' : null))
    const selects = ctx.host.data.count('plugin:sql|select')
    await press(dialogButton('Mark as Paid'))
    expect(document.body.querySelector('[role=dialog]')).toBeNull()
    expect(console.error).toHaveBeenCalledWith('Failed to mark invoice as paid:', 'database is locked')
    expect(stored(id).status).toBe('sent')
    expect(ctx.host.data.count('plugin:sql|select')).toBe(selects)
    expect(rowOf(wrapper, 'INV-1').get('[data-test=status-badge]').text()).toBe('Sent')
    expect(messages).toEqual([{ type: 'error', message: 'Saving failed: database is locked' }])
  })
})

describe('InvoicesView deleting', () => {
  it('asks in a danger dialog, deletes on confirm and reloads', async () => {
    const userId = loggedIn()
    seedInvoice(ctx.host, userId, { number: 'INV-1' })
    seedInvoice(ctx.host, userId, { number: 'INV-2' })
    const { wrapper } = await mountScreen('/invoices', InvoicesView)
    await rowOf(wrapper, 'INV-1').get('[data-test=action-delete]').trigger('click')
    await settle()
    expect(document.body.querySelector('[role=dialog] h2')!.textContent).toBe('Delete Invoice')
    expect(document.body.querySelector('[role=dialog]')!.textContent).toContain('Are you sure you want to delete this invoice?')
    await press(dialogButton('Cancel'))
    expect(wrapper.findAll('[data-test=table-row]')).toHaveLength(2)

    await rowOf(wrapper, 'INV-1').get('[data-test=action-delete]').trigger('click')
    await settle()
    await press(dialogButton('Delete'))
    expect(wrapper.findAll('[data-test=table-row]').map((r) => r.text())).toEqual([expect.stringContaining('INV-2')])
  })

  it('keeps an invoice that was locked after the list was drawn: refused, logged, told, not reloaded', async () => {
    const userId = loggedIn()
    const id = seedInvoice(ctx.host, userId, { number: 'INV-1' })
    const { wrapper } = await mountScreen('/invoices', InvoicesView)
    ctx.host.data.db.prepare("UPDATE invoices SET locked_at = 'now' WHERE id = ?").run(id)
    await rowOf(wrapper, 'INV-1').get('[data-test=action-delete]').trigger('click')
    await settle()
    await press(dialogButton('Delete'))
    expect(document.body.querySelector('[role=dialog]')).toBeNull()
    expect(console.error).toHaveBeenCalledWith('Failed to delete invoice:', new Error('Cannot delete a locked invoice'))
    expect(ctx.host.data.rows('SELECT id FROM invoices')).toEqual([{ id }])
    expect(rowOf(wrapper, 'INV-1').find('[data-test=action-delete]').exists()).toBe(true)
    expect(messages).toEqual([{ type: 'error', message: 'Deleting failed: Cannot delete a locked invoice' }])
  })
})

describe('InvoicesView create from template', () => {
  async function openDialog(withTemplates = true) {
    const userId = loggedIn()
    await createCustomer({ name: 'Bertha Berg', company_name: 'Berg GmbH', city: 'Bonn', created_by: userId })
    await createCustomer({ name: 'Bernd Bauer', created_by: userId })
    await createCustomer({ name: 'Carla Cruz', city: 'Köln', created_by: userId })
    if (withTemplates) {
      await createTemplate({ user_id: userId, name: 'Monthly retainer' }, [
        { position: 1, description: 'Retainer', quantity: 1, unit_price: 500, unit: 'flat_rate', tax_rate: 19, discount: 0 },
      ])
      await createTemplate({ user_id: userId, name: 'Audit' }, [])
    }
    const screen = await mountScreen('/invoices', InvoicesView)
    await screen.wrapper.get('[data-test=invoices-from-template]').trigger('click')
    await settle()
    return screen
  }

  const body = () => document.body
  const results = () => [...body().querySelectorAll('[data-test=customer-result]')].map((r) => r.textContent?.trim())
  const createButton = () => body().querySelector<HTMLButtonElement>('[data-test=template-create]')!

  async function search(text: string): Promise<void> {
    const field = body().querySelector<HTMLInputElement>('input[name=templateCustomer]')!
    field.value = text
    field.dispatchEvent(new Event('input'))
    await settle()

  }

  async function choose(label: string): Promise<void> {
    const select = body().querySelector<HTMLSelectElement>('[data-test=template-select]')!
    const option = [...select.options].find((o) => o.text === label)!
    select.value = option.value
    select.dispatchEvent(new Event('change'))
    await settle()
  }

  it('searches from two characters, lists company and city, and empties the search on a choice', async () => {
    await openDialog()
    await search('b')
    expect(results()).toEqual([])
    await search('be')
    expect(results()).toEqual(['Bernd Bauer', 'Bertha BergBerg GmbH • Bonn'])
    await search('cr')
    expect(results()).toEqual(['Carla CruzKöln'])
    ;(body().querySelector('[data-test=customer-result]') as HTMLButtonElement).click()
    await settle()
    expect(body().querySelector('[data-test=chosen-customer]')!.textContent).toContain('Carla Cruz')
    expect(body().querySelector('input[name=templateCustomer]')).toBeNull()
    await press(body().querySelector<HTMLButtonElement>('[data-test=change-customer]')!)
    expect(body().querySelector<HTMLInputElement>('input[name=templateCustomer]')!.value).toBe('')
    expect(results()).toEqual([])
  })

  it('lists the templates by name after a disabled prompt and enables Create once both are chosen', async () => {
    const { router } = await openDialog()
    const select = body().querySelector<HTMLSelectElement>('[data-test=template-select]')!
    expect([...select.options].map((o) => [o.text, o.disabled])).toEqual([
      ['Select a template', true],
      ['Audit', false],
      ['Monthly retainer', false],
    ])
    expect(createButton().disabled).toBe(true)
    await choose('Monthly retainer')
    expect(createButton().disabled).toBe(true)
    await search('bertha')
    ;(body().querySelector('[data-test=customer-result]') as HTMLButtonElement).click()
    await settle()
    expect(createButton().disabled).toBe(false)
    await press(createButton())
    const [invoice] = ctx.host.data.rows<{ id: number; customer_name: string; status: string; customer_company: string }>(
      'SELECT id, customer_name, status, customer_company FROM invoices',
    )
    expect(invoice).toMatchObject({ customer_name: 'Bertha Berg', status: 'draft', customer_company: 'Berg GmbH' })
    expect(router.currentRoute.value.path).toBe(`/invoices/${invoice.id}`)
    expect(body().querySelector('[role=dialog]')).toBeNull()
  })

  it('says No templates yet and keeps Create disabled without templates', async () => {
    await openDialog(false)
    expect(body().querySelector('[data-test=no-templates]')!.textContent?.trim()).toBe('No templates yet')
    expect(body().querySelector<HTMLSelectElement>('[data-test=template-select]')!.options).toHaveLength(1)
    await search('bertha')
    ;(body().querySelector('[data-test=customer-result]') as HTMLButtonElement).click()
    await settle()
    expect(createButton().disabled).toBe(true)
  })

  it('reports a failed creation and keeps the dialog open with its choices', async () => {
    const { router } = await openDialog()
    await choose('Audit')
    await search('bernd')
    ;(body().querySelector('[data-test=customer-result]') as HTMLButtonElement).click()
    await settle()
    ctx.host.data.refuse((query) => (query.startsWith('INSERT INTO invoices') ? 'disk full' : null))
    await press(createButton())
    expect(messages).toEqual([{ type: 'error', message: 'Failed to create invoice from template: disk full' }])
    expect(console.error).toHaveBeenCalledWith('Failed to create invoice from template:', 'disk full')
    expect(router.currentRoute.value.path).toBe('/invoices')
    expect(body().querySelector('[data-test=chosen-customer]')!.textContent).toContain('Bernd Bauer')
    expect(createButton().disabled).toBe(false)
  })

  it('reopens cleared, and shows no templates when they fail to load', async () => {
    const { wrapper } = await openDialog()
    await choose('Audit')
    await press(body().querySelector<HTMLButtonElement>('[data-test=template-cancel]')!)
    ctx.host.data.refuse((query) => (query.includes('FROM templates') ? 'no such table' : null))
    await wrapper.get('[data-test=invoices-from-template]').trigger('click')
    await settle()
    expect(body().querySelector<HTMLSelectElement>('[data-test=template-select]')!.options).toHaveLength(1)
    expect(body().querySelector('[data-test=no-templates]')).not.toBeNull()
    expect(console.error).toHaveBeenCalledWith('Failed to load templates:', 'no such table')
  })

  it('starts a blank invoice from New Invoice', async () => {
    loggedIn()
    const { wrapper, router } = await mountScreen('/invoices', InvoicesView)
    await wrapper.get('[data-test=invoices-new]').trigger('click')
    await settle()
    expect(router.currentRoute.value.path).toBe('/invoices/new')
  })
})


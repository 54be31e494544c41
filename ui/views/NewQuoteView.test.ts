import { beforeEach, describe, expect, it, vi } from 'vitest'
import NewQuoteView from './NewQuoteView.vue'
import { collectNotifications, mountScreen, seedUser, settle, typeInto, useScreenHost } from '../test/screen'
import { passwordKey } from '../test/authHost'
import { useAuth } from '../composables/useAuth'
import { createCustomer } from '../services/records'
import { createQuote, getQuote } from '../services/quotes'
import { renderQuotePdf, type PlaceholderFill } from '../composables/documentPdf'

vi.mock('../composables/documentPdf', async (original) => {
  const actual = await original<typeof import('../composables/documentPdf')>()
  return { ...actual, renderQuotePdf: vi.fn() }
})

const rendered = vi.mocked(renderQuotePdf)
const ctx = useScreenHost()
const messages = collectNotifications()

beforeEach(() => {
  rendered.mockReset()
  rendered.mockResolvedValue({ dataUri: 'data:application/pdf;base64,JVBERg==', bytes: new Uint8Array([37, 80, 68, 70]), base64: 'JVBERg==' })
})

function loggedIn(): number {
  const id = seedUser(ctx.host, 'Ada')
  useAuth().currentUser.value = { id, name: 'Ada' }
  ctx.host.slot = passwordKey('secret')
  return id
}

async function storedQuote(user: number, status: string, number = `AN-2025-${status}`): Promise<number> {
  const customer = await createCustomer({ name: 'Grace', created_by: user })
  return createQuote(
    {
      quote_number: number, user_id: user, customer_id: customer, customer_name: 'Grace',
      quote_date: '2025-01-20', valid_until: '2025-02-19', total_amount: 100, status, currency: 'EUR',
    },
    [{ position: 1, description: 'Workshop', quantity: 1, unit: 'flat_rate', unit_price: 100, tax_rate: 0, discount: 0, total: 100 }],
  )
}

describe('NewQuoteView', () => {
  it('opens a new quote valid for 30 days and saves only for a customer picked from the search', async () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(new Date(2025, 0, 20, 9, 0, 0))
    const user = loggedIn()
    await createCustomer({ name: 'Grace Hopper', company_name: 'Navy', city: 'Arlington', created_by: user })
    const { wrapper, router } = await mountScreen('/quotes/new', NewQuoteView)
    expect((wrapper.get('[name=quoteDate]').element as HTMLInputElement).value).toBe('2025-01-20')
    expect((wrapper.get('[name=validUntil]').element as HTMLInputElement).value).toBe('2025-02-19')
    await typeInto(wrapper, 'customerName', 'Grace Hopper')
    await wrapper.get('[data-test=add-line]').trigger('click')
    expect(wrapper.get('[data-test=send]').attributes('disabled')).toBeDefined()
    await typeInto(wrapper, 'customer', 'gra')
    await settle()
    expect(wrapper.get('[data-test=customer-results]').text()).toContain('Navy • Arlington')
    await wrapper.get('[data-test=customer-results] button').trigger('click')
    await wrapper.get('[data-test=add-line]').trigger('click')
    expect(wrapper.get('[data-test=send]').attributes('disabled')).toBeUndefined()
    await wrapper.get('[data-test=send]').trigger('click')
    await settle()
    expect(router.currentRoute.value.path).toBe('/quotes')
    expect(ctx.host.data.rows('SELECT status, customer_name FROM quotes')).toEqual([{ status: 'sent', customer_name: 'Grace Hopper' }])
  })

  it('offers the conversion only for an accepted quote and opens the new invoice', async () => {
    const user = loggedIn()
    const sent = await storedQuote(user, 'sent')
    const first = await mountScreen(`/quotes/${sent}`, NewQuoteView, '/quotes/:id')
    expect(first.wrapper.find('[data-test=convert]').exists()).toBe(false)
    first.wrapper.unmount()

    const accepted = await storedQuote(user, 'accepted')
    const { wrapper, router } = await mountScreen(`/quotes/${accepted}`, NewQuoteView, '/quotes/:id')
    router.addRoute({ path: '/invoices/:id', component: { render: () => null } })
    await wrapper.get('[data-test=convert]').trigger('click')
    await settle()
    const [invoice] = ctx.host.data.rows<{ id: number; customer_name: string }>('SELECT id, customer_name FROM invoices')
    expect(invoice.customer_name).toBe('Grace')
    expect(router.currentRoute.value.path).toBe(`/invoices/${invoice.id}`)
    expect(messages).toEqual([{ type: 'success', message: 'Convert to Invoice' }])
    expect((await getQuote(accepted))?.status).toBe('accepted')
  })

  it('makes one invoice when Convert to Invoice is pressed twice in quick succession', async () => {
    const user = loggedIn()
    const accepted = await storedQuote(user, 'accepted')
    const { wrapper, router } = await mountScreen(`/quotes/${accepted}`, NewQuoteView, '/quotes/:id')
    router.addRoute({ path: '/invoices/:id', component: { render: () => null } })
    const convert = wrapper.get('[data-test=convert]')
    await Promise.all([convert.trigger('click'), convert.trigger('click')])
    await settle()
    const invoices = ctx.host.data.rows<{ id: number }>('SELECT id FROM invoices')
    expect(invoices).toHaveLength(1)
    expect(router.currentRoute.value.path).toBe(`/invoices/${invoices[0].id}`)
  })

  it('reports a failed conversion to the user', async () => {
    const user = loggedIn()
    const accepted = await storedQuote(user, 'accepted')
    const { wrapper } = await mountScreen(`/quotes/${accepted}`, NewQuoteView, '/quotes/:id')
    ctx.host.fail('plugin:sql|execute', ({ query }) => (String(query).startsWith('INSERT INTO invoices') ? 'disk full' : null))
    await wrapper.get('[data-test=convert]').trigger('click')
    await settle()
    expect(messages).toEqual([{ type: 'error', message: 'Failed to convert quote to invoice: disk full' }])
  })

  it('fills the quote placeholders and leaves the invoice ones as written', async () => {
    const user = loggedIn()
    const id = await storedQuote(user, 'draft', 'AN-2025-0003')
    const { wrapper } = await mountScreen(`/quotes/${id}`, NewQuoteView, '/quotes/:id')
    await wrapper.get('[data-test=preview]').trigger('click')
    await settle()
    const fill = rendered.mock.calls[0][1] as PlaceholderFill
    expect(fill('{valid_until} {quote_number} {due_date} {invoice_number}')).toBe('02/19/2025 AN-2025-0003 {due_date} {invoice_number}')
    expect(document.querySelector('[data-test=pdf-preview]')).not.toBeNull()
  })
})

describe('NewQuoteView: exports and failed saves', () => {
  async function newQuoteFor(customerName: string) {
    const mounted = await mountScreen('/quotes/new', NewQuoteView, ['/quotes/new', '/quotes/:id'])
    await typeInto(mounted.wrapper, 'customer', customerName.slice(0, 3))
    await settle()
    await mounted.wrapper.get('[data-test=customer-results] button').trigger('click')
    await mounted.wrapper.get('[data-test=add-line]').trigger('click')
    return mounted
  }

  it('saves a new quote as a draft before its PDF is written, and only once', async () => {
    const user = loggedIn()
    await createCustomer({ name: 'Grace Hopper', created_by: user })
    ctx.host.savePath = '/home/user/Quote.pdf'
    const { wrapper, router } = await newQuoteFor('Grace Hopper')
    const number = (wrapper.get('[name=quoteNumber]').element as HTMLInputElement).value
    await wrapper.get('[data-test=download]').trigger('click')
    await settle()
    const rows = () => ctx.host.data.rows<{ id: number; quote_number: string; status: string }>('SELECT id, quote_number, status FROM quotes')
    expect(rows()).toEqual([{ id: expect.any(Number), quote_number: number, status: 'draft' }])
    expect(ctx.host.written.size).toBe(1)
    expect(router.currentRoute.value.path).toBe(`/quotes/${rows()[0].id}`)
    await wrapper.get('[data-test=download]').trigger('click')
    await settle()
    expect(rows()).toHaveLength(1)
  })

  it('saves and exports a new quote once when Download is pressed twice in quick succession', async () => {
    const user = loggedIn()
    await createCustomer({ name: 'Grace Hopper', created_by: user })
    ctx.host.savePath = '/home/user/Quote.pdf'
    const { wrapper } = await newQuoteFor('Grace Hopper')
    const download = wrapper.get('[data-test=download]')
    await Promise.all([download.trigger('click'), download.trigger('click')])
    await settle()
    expect(messages).toEqual([])
    expect(ctx.host.data.rows('SELECT id FROM quotes')).toHaveLength(1)
    expect(ctx.host.calls.filter((call) => call.command === 'plugin:dialog|save')).toHaveLength(1)
    expect(ctx.host.written.size).toBe(1)
  })

  it('shows no preview while a number field holds no number, and says why', async () => {
    const user = loggedIn()
    const id = await storedQuote(user, 'sent')
    const { wrapper } = await mountScreen(`/quotes/${id}`, NewQuoteView, '/quotes/:id')
    await wrapper.get('[data-test=line] input[name="quantity"]').setValue('zwei')
    await wrapper.get('[data-test=preview]').trigger('click')
    await settle()
    expect(rendered).not.toHaveBeenCalled()
    expect(messages).toEqual([{ type: 'error', message: 'Some numbers cannot be read: please correct the marked fields.' }])
  })

  it('tells the user why a PDF that cannot be written was not saved', async () => {
    const user = loggedIn()
    const id = await storedQuote(user, 'sent')
    ctx.host.savePath = '/media/stick/Quote.pdf'
    ctx.host.fail('plugin:fs|write_file', 'forbidden path: /media/stick/Quote.pdf')
    const { wrapper } = await mountScreen(`/quotes/${id}`, NewQuoteView, '/quotes/:id')
    await wrapper.get('[data-test=download]').trigger('click')
    await settle()
    expect(messages).toEqual([{ type: 'error', message: 'Saving failed: forbidden path: /media/stick/Quote.pdf' }])
    expect(ctx.host.written.size).toBe(0)
  })

  it('proposes a file name without folders for a number written with slashes', async () => {
    const user = loggedIn()
    const id = await storedQuote(user, 'sent', 'AN/2026/0003')
    ctx.host.savePath = '/home/user/Quote.pdf'
    const { wrapper } = await mountScreen(`/quotes/${id}`, NewQuoteView, '/quotes/:id')
    await wrapper.get('[data-test=download]').trigger('click')
    await settle()
    const asked = ctx.host.calls.filter((call) => call.command === 'plugin:dialog|save')
    expect(asked.map((call) => (call.args.options as { defaultPath: string }).defaultPath)).toEqual(['Quote_AN-2026-0003.pdf'])
    expect(ctx.host.written.size).toBe(1)
  })

  it.each(['send', 'download'])('tells the user that the number is in use on %s and writes nothing', async (button) => {
    const user = loggedIn()
    await storedQuote(user, 'sent', 'AN-2025-0001')
    ctx.host.savePath = '/home/user/Quote.pdf'
    const { wrapper, router } = await newQuoteFor('Grace')
    await typeInto(wrapper, 'quoteNumber', 'AN-2025-0001')
    await wrapper.get(`[data-test=${button}]`).trigger('click')
    await settle()
    expect(messages).toEqual([{ type: 'error', message: 'Saving failed: quote number AN-2025-0001 is already in use' }])
    expect(router.currentRoute.value.path).toBe('/quotes/new')
    expect(ctx.host.written.size).toBe(0)
    expect(ctx.host.data.rows('SELECT id FROM quotes')).toHaveLength(1)
  })
})


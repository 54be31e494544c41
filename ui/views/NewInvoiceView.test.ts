import { beforeEach, describe, expect, it, vi } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import NewInvoiceView from './NewInvoiceView.vue'
import { collectNotifications, mountScreen, seedUser, settle, typeInto, useScreenHost } from '../test/screen'
import { passwordKey } from '../test/authHost'
import { useAuth } from '../composables/useAuth'
import { createCustomer } from '../services/records'
import { createInvoice, getInvoice, lockInvoice } from '../services/invoices'
import { nextInvoiceNumber } from '../services/numbering'
import type { InvoiceInput } from '../utils/records'
import { renderInvoicePdf, type PlaceholderFill } from '../composables/documentPdf'
import { i18n } from '../i18n'

vi.mock('../composables/documentPdf', async (original) => {
  const actual = await original<typeof import('../composables/documentPdf')>()
  return { ...actual, renderInvoicePdf: vi.fn() }
})

const rendered = vi.mocked(renderInvoicePdf)
const ctx = useScreenHost()
const messages = collectNotifications()
let renders = 0

beforeEach(() => {
  renders = 0
  // Every render yields a document of its own, so a test can tell which render was written and stored.
  rendered.mockReset()
  rendered.mockImplementation(async () => {
    renders += 1
    const bytes = new TextEncoder().encode(`%PDF render ${renders}`)
    const base64 = Buffer.from(bytes).toString('base64')
    return { dataUri: `data:application/pdf;filename=generated.pdf;base64,${base64}`, bytes, base64 }
  })
})

function loggedIn(): number {
  const id = seedUser(ctx.host, 'Ada')
  useAuth().currentUser.value = { id, name: 'Ada' }
  ctx.host.slot = passwordKey('secret')
  return id
}

function company(userId: number, columns: Record<string, unknown>): void {
  const names = Object.keys(columns)
  ctx.host.data.db
    .prepare(
      `INSERT INTO company_info (uuid, user_id, created_at, updated_at, ${names.join(', ')}) VALUES ('c', ?, 't', 't', ${names.map(() => '?').join(', ')})`,
    )
    .run(userId, ...Object.values(columns))
}

async function storedInvoice(userId: number, overrides: Partial<InvoiceInput> = {}): Promise<number> {
  return createInvoice(
    {
      invoice_number: 'RE-2025-0007',
      user_id: userId,
      customer_name: 'Grace',
      invoice_date: '2025-01-20',
      due_date: '2025-02-03',
      reference_number: 'REF-1',
      total_amount: 119,
      status: 'sent',
      currency: 'EUR',
      ...overrides,
    },
    [{ position: 1, description: 'Design', quantity: 1, unit: 'hour', unit_price: 100, tax_rate: 19, discount: 0, total: 100 }],
  )
}

const field = (wrapper: VueWrapper, name: string) => wrapper.get(`[name="${name}"]`).element as HTMLInputElement

async function setLine(wrapper: VueWrapper, index: number, values: Record<string, string>): Promise<void> {
  const line = wrapper.findAll('[data-test=line]')[index]
  for (const [name, value] of Object.entries(values)) await line.get(`input[name="${name}"]`).setValue(value)
}

describe('NewInvoiceView: a new invoice', () => {
  it('opens with today, due in 14 days, the proposed number and the dictionary footer with its placeholders', async () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(new Date(2025, 0, 20, 9, 0, 0))
    const user = loggedIn()
    company(user, { default_currency: 'CHF', tax_percentage: 19 })
    const { wrapper } = await mountScreen('/invoices/new', NewInvoiceView)
    expect(field(wrapper, 'invoiceDate').value).toBe('2025-01-20')
    expect(field(wrapper, 'deliveryDate').value).toBe('2025-01-20')
    expect(field(wrapper, 'dueDate').value).toBe('2025-02-03')
    expect(field(wrapper, 'invoiceNumber').value).toBe(await nextInvoiceNumber(user))
    expect((wrapper.get('[name=currency]').element as HTMLSelectElement).value).toBe('CHF')
    const footer = (wrapper.get('[name=footerText]').element as HTMLTextAreaElement).value
    expect(footer).toContain('{due_date}')
    expect(footer).toContain('{contact_person}')
  })

  it('sums the lines as they are typed, with tax rows per rate and emptied fields as 0', async () => {
    const user = loggedIn()
    company(user, { tax_percentage: 19 })
    const { wrapper } = await mountScreen('/invoices/new', NewInvoiceView)
    for (let i = 0; i < 3; i += 1) await wrapper.get('[data-test=add-line]').trigger('click')
    await setLine(wrapper, 0, { quantity: '2', unitPrice: '100' })
    await setLine(wrapper, 1, { quantity: '1', unitPrice: '50', taxRate: '7', discount: '10' })
    await setLine(wrapper, 2, { quantity: '', unitPrice: '80' })
    expect(wrapper.get('[data-test=net-total]').text()).toBe('€245.00')
    expect(wrapper.findAll('[data-test=tax-row]').map((row) => row.text())).toEqual([
      'Tax Amount 7%: €3.15',
      'Tax Amount 19%: €38.00',
    ])
    expect(wrapper.get('[data-test=gross-total]').text()).toBe('€286.15')
    await wrapper.get('[data-test=show-gross]').trigger('click')
    expect(wrapper.findAll('[data-test=line-amount]')[0].text()).toBe('€238.00')
    expect(wrapper.get('[data-test=gross-total]').text()).toBe('€286.15')
  })

  it('saves nothing without lines, and links a saved new customer to the invoice it saves', async () => {
    const user = loggedIn()
    const { wrapper, router } = await mountScreen('/invoices/new', NewInvoiceView)
    expect(wrapper.get('[data-test=send]').attributes('disabled')).toBeDefined()
    await typeInto(wrapper, 'customerName', 'Linus')
    await wrapper.get('[data-test=save-as-customer]').trigger('click')
    await settle()
    expect(wrapper.find('[data-test=save-as-customer]').exists()).toBe(false)
    await wrapper.get('[data-test=add-line]').trigger('click')
    await setLine(wrapper, 0, { unitPrice: '10' })
    await wrapper.get('[data-test=send]').trigger('click')
    await settle()
    expect(router.currentRoute.value.path).toBe('/invoices')
    const [row] = ctx.host.data.rows<{ customer_id: number; status: string; total_amount: number; user_id: number }>(
      'SELECT customer_id, status, total_amount, user_id FROM invoices',
    )
    const [customer] = ctx.host.data.rows<{ id: number }>('SELECT id FROM customers')
    expect(row).toEqual({ customer_id: customer.id, status: 'sent', total_amount: 10, user_id: user })
  })
})

describe('NewInvoiceView: a stored invoice', () => {
  it('stores a cleared optional field as cleared, not as its old text', async () => {
    const user = loggedIn()
    const id = await storedInvoice(user, { status: 'draft' })
    const { wrapper } = await mountScreen(`/invoices/${id}`, NewInvoiceView, '/invoices/:id')
    expect(field(wrapper, 'referenceNumber').value).toBe('REF-1')
    await typeInto(wrapper, 'referenceNumber', '')
    await wrapper.get('[data-test=save-draft]').trigger('click')
    await settle()
    expect((await getInvoice(id))?.reference_number).toBe('')
  })

  it('locks an issued invoice at its first export with exactly the bytes written, saving unsaved edits first', async () => {
    const user = loggedIn()
    const id = await storedInvoice(user)
    ctx.host.savePath = '/home/user/Invoice.pdf'
    const { wrapper } = await mountScreen(`/invoices/${id}`, NewInvoiceView, '/invoices/:id')
    await typeInto(wrapper, 'customerName', 'Grace Hopper')
    await wrapper.get('[data-test=download]').trigger('click')
    await settle()
    const stored = await getInvoice(id)
    expect(stored?.customer_name).toBe('Grace Hopper')
    expect(stored?.status).toBe('sent')
    expect(stored?.locked_at).not.toBeNull()
    const written = ctx.host.written.get('/home/user/Invoice.pdf')
    expect(Buffer.from(written!).toString('base64')).toBe(stored?.pdf_data)
    expect(wrapper.find('[data-test=locked-notice]').exists()).toBe(true)
  })

  it.each([
    { name: 'a cancelled save dialog', arrange: () => (ctx.host.savePath = null), notice: false },
    {
      name: 'a failed save of the edits',
      arrange: () => {
        ctx.host.savePath = '/home/user/Invoice.pdf'
        ctx.host.fail('plugin:sql|execute', ({ query }) => (String(query).startsWith('UPDATE invoices') ? 'disk full' : null))
      },
      notice: true,
    },
    {
      name: 'a failed render',
      arrange: () => {
        ctx.host.savePath = '/home/user/Invoice.pdf'
        rendered.mockRejectedValue(new Error('font'))
      },
      notice: true,
    },
    {
      name: 'a failed write',
      arrange: () => {
        ctx.host.savePath = '/home/user/Invoice.pdf'
        ctx.host.fail('plugin:fs|write_file', 'Permission denied')
      },
      notice: true,
    },
  ])('leaves the invoice unlocked after $name', async ({ arrange, notice }) => {
    const user = loggedIn()
    const id = await storedInvoice(user)
    const { wrapper } = await mountScreen(`/invoices/${id}`, NewInvoiceView, '/invoices/:id')
    await typeInto(wrapper, 'customerName', 'Grace Hopper')
    arrange()
    await wrapper.get('[data-test=download]').trigger('click')
    await settle()
    expect((await getInvoice(id))?.locked_at).toBeNull()
    expect(wrapper.find('[data-test=locked-notice]').exists()).toBe(false)
    expect(messages.some((message) => message.type === 'error')).toBe(notice)
  })

  it('proposes a file name without folders for a number written with slashes', async () => {
    const user = loggedIn()
    const id = await storedInvoice(user, { invoice_number: 'RE/2026/17', status: 'draft' })
    ctx.host.savePath = '/home/user/Invoice.pdf'
    const { wrapper } = await mountScreen(`/invoices/${id}`, NewInvoiceView, '/invoices/:id')
    await wrapper.get('[data-test=download]').trigger('click')
    await settle()
    const asked = ctx.host.calls.filter((call) => call.command === 'plugin:dialog|save')
    expect(asked.map((call) => (call.args.options as { defaultPath: string }).defaultPath)).toEqual(['Invoice_RE-2026-17.pdf'])
    expect(ctx.host.written.size).toBe(1)
  })

  it.each([
    { name: 'a new invoice', stored: false },
    { name: 'an issued invoice', stored: true },
  ])('exports $name once when Download is pressed twice in quick succession', async ({ stored }) => {
    const user = loggedIn()
    ctx.host.savePath = '/home/user/Invoice.pdf'
    const route = stored ? `/invoices/${await storedInvoice(user)}` : '/invoices/new'
    const { wrapper } = await mountScreen(route, NewInvoiceView, stored ? '/invoices/:id' : route)
    if (!stored) {
      await typeInto(wrapper, 'customerName', 'Grace')
      await wrapper.get('[data-test=add-line]').trigger('click')
      await setLine(wrapper, 0, { unitPrice: '10' })
    }
    const download = wrapper.get('[data-test=download]')
    await Promise.all([download.trigger('click'), download.trigger('click')])
    await settle()
    expect(messages).toEqual([])
    const rows = ctx.host.data.rows<{ pdf_data: string | null }>('SELECT pdf_data FROM invoices')
    expect(rows).toHaveLength(1)
    expect(renders).toBe(1)
    expect(ctx.host.calls.filter((call) => call.command === 'plugin:dialog|save')).toHaveLength(1)
    const written = Buffer.from(ctx.host.written.get('/home/user/Invoice.pdf')!).toString('base64')
    expect(rows[0].pdf_data).toBe(stored ? written : null)
  })

  it('never locks a draft or a new invoice by an export', async () => {
    const user = loggedIn()
    const id = await storedInvoice(user, { status: 'draft' })
    ctx.host.savePath = '/home/user/Invoice.pdf'
    const { wrapper } = await mountScreen(`/invoices/${id}`, NewInvoiceView, '/invoices/:id')
    await wrapper.get('[data-test=download]').trigger('click')
    await settle()
    expect((await getInvoice(id))?.locked_at).toBeNull()
    expect(ctx.host.written.size).toBe(1)
  })

  it('shows a locked invoice read-only and downloads its stored PDF unchanged', async () => {
    const user = loggedIn()
    const id = await storedInvoice(user)
    await lockInvoice(id, Buffer.from('%PDF stored').toString('base64'))
    ctx.host.savePath = '/home/user/copy.pdf'
    const { wrapper } = await mountScreen(`/invoices/${id}`, NewInvoiceView, '/invoices/:id')
    expect(wrapper.find('[data-test=send]').exists()).toBe(false)
    expect(wrapper.get('[data-test=locked-total]').text()).toBe('€119.00')
    await wrapper.get('[data-test=download]').trigger('click')
    await settle()
    expect(Buffer.from(ctx.host.written.get('/home/user/copy.pdf')!).toString()).toBe('%PDF stored')
    expect(rendered).not.toHaveBeenCalled()
  })

  it.each([
    { name: 'an export', locked: false },
    { name: 'the download of the stored PDF', locked: true },
  ])('tells the user why the file of $name was not written', async ({ locked }) => {
    const user = loggedIn()
    const id = await storedInvoice(user)
    if (locked) await lockInvoice(id, Buffer.from('%PDF stored').toString('base64'))
    ctx.host.savePath = '/media/stick/Invoice.pdf'
    ctx.host.fail('plugin:fs|write_file', 'forbidden path: /media/stick/Invoice.pdf')
    const { wrapper } = await mountScreen(`/invoices/${id}`, NewInvoiceView, '/invoices/:id')
    await wrapper.get('[data-test=download]').trigger('click')
    await settle()
    expect(messages).toEqual([{ type: 'error', message: 'Saving failed: forbidden path: /media/stick/Invoice.pdf' }])
    expect(ctx.host.written.size).toBe(0)
    expect((await getInvoice(id))?.pdf_data).toBe(locked ? Buffer.from('%PDF stored').toString('base64') : null)
  })

  it('returns to the list for an id that names no invoice', async () => {
    loggedIn()
    const { router } = await mountScreen('/invoices/999', NewInvoiceView, '/invoices/:id')
    expect(router.currentRoute.value.path).toBe('/invoices')
  })
})

describe('NewInvoiceView: placeholders', () => {
  it('fills the PDF texts literally from the form, the picked customer and the company', async () => {
    const user = loggedIn()
    company(user, { company_name: 'Ada & Co', contact_person: '' })
    const customer = await createCustomer({ name: "Mr $& $' $$", company_name: 'Big $1 Corp', created_by: user })
    const id = await storedInvoice(user, { customer_id: customer, customer_name: "Mr $& $' $$", reference_number: '' })
    const { wrapper } = await mountScreen(`/invoices/${id}`, NewInvoiceView, '/invoices/:id')
    await wrapper.get('[data-test=preview]').trigger('click')
    await settle()
    const fill = rendered.mock.calls[0][1] as PlaceholderFill
    expect(
      fill('{customer_name}|{customer_company}|{contact_person}|{company_name}|{due_date}|{reference_number}|{Due_Date}|{total_amount}'),
    ).toBe("Mr $& $' $$|Big $1 Corp|Ada|Ada & Co|02/03/2025||{Due_Date}|€119.00")
    expect(fill('')).toBe('')
  })
})

describe('NewInvoiceView: numbers as typed', () => {
  const storedItems = () =>
    ctx.host.data.rows<{ quantity: number; unit_price: number; tax_rate: number; discount: number }>(
      'SELECT quantity, unit_price, tax_rate, discount FROM invoice_items ORDER BY position',
    )

  it.each([
    { locale: 'de' as const, typed: { quantity: '2,5', unitPrice: '29,90', taxRate: '7', discount: '12,5' }, net: '65,41\u00a0€' },
    { locale: 'de' as const, typed: { quantity: '2', unitPrice: '1.234,50', taxRate: '19', discount: '' }, net: '2.469,00\u00a0€' },
    { locale: 'en' as const, typed: { quantity: '2.5', unitPrice: '1,234.50', taxRate: '7.5', discount: '0' }, net: '€3,086.25' },
  ])('stores the $locale line $typed as the numbers it means', async ({ locale, typed, net }) => {
    i18n.global.locale.value = locale
    loggedIn()
    const { wrapper, router } = await mountScreen('/invoices/new', NewInvoiceView)
    await wrapper.get('[data-test=add-line]').trigger('click')
    await setLine(wrapper, 0, typed)
    expect(wrapper.get('[data-test=net-total]').text()).toBe(net)
    // What the user typed stays in the fields while the totals change.
    for (const [name, text] of Object.entries(typed)) expect(field(wrapper, name).value).toBe(text)
    await wrapper.get('[data-test=send]').trigger('click')
    await settle()
    expect(router.currentRoute.value.path).toBe('/invoices')
    const read = (text: string) => (text === '' ? 0 : Number(text.replace(/[.,](?=\d{3}\b)/g, '').replace(',', '.')))
    expect(storedItems()).toEqual([
      {
        quantity: read(typed.quantity),
        unit_price: read(typed.unitPrice),
        tax_rate: read(typed.taxRate),
        discount: read(typed.discount),
      },
    ])
  })

  it.each(['quantity', 'unitPrice', 'taxRate', 'discount'])(
    'refuses to save, export or preview while the %s field holds no number, and keeps the form',
    async (name) => {
      i18n.global.locale.value = 'de'
      loggedIn()
      ctx.host.savePath = '/home/user/Invoice.pdf'
      const { wrapper, router } = await mountScreen('/invoices/new', NewInvoiceView)
      await wrapper.get('[data-test=add-line]').trigger('click')
      await setLine(wrapper, 0, { unitPrice: '10' })
      await setLine(wrapper, 0, { [name]: 'zwei' })
      await wrapper.get(`[data-test=line] input[name="${name}"]`).trigger('change')
      for (const button of ['send', 'save-draft', 'download', 'preview']) await wrapper.get(`[data-test=${button}]`).trigger('click')
      await settle()
      expect(ctx.host.data.rows('SELECT id FROM invoices')).toEqual([])
      expect(ctx.host.written.size).toBe(0)
      expect(router.currentRoute.value.path).toBe('/invoices/new')
      expect(field(wrapper, name).value).toBe('zwei')
      expect(field(wrapper, name).getAttribute('aria-invalid')).toBe('true')
      expect(messages.map((m) => m.message)).toEqual(Array(4).fill(i18n.global.t('common.check_numbers')))
      // A preview would print the unreadable field as 0, which the form does not show.
      expect(rendered).not.toHaveBeenCalled()
    },
  )

  it('keeps each line its own field when the first of three lines is removed', async () => {
    loggedIn()
    const { wrapper } = await mountScreen('/invoices/new', NewInvoiceView)
    for (let i = 0; i < 3; i += 1) await wrapper.get('[data-test=add-line]').trigger('click')
    for (const [index, text] of ['One', 'Two', 'Three'].entries()) {
      await wrapper.findAll('[data-test=line] input[name=description]')[index].setValue(text)
    }
    const before = wrapper.findAll('[data-test=line]').map((line) => line.element)
    await wrapper.findAll('[data-test=remove-line]')[0].trigger('click')
    const after = wrapper.findAll('[data-test=line]')
    expect(after.map((line) => line.element)).toEqual(before.slice(1))
    expect(after.map((line) => (line.get('input[name=description]').element as HTMLInputElement).value)).toEqual(['Two', 'Three'])
  })
})

describe('NewInvoiceView: failures and unsaved exports', () => {
  it('tells the user that the number is in use and keeps the form', async () => {
    const user = loggedIn()
    await storedInvoice(user, { invoice_number: 'RE-2025-0007' })
    const { wrapper, router } = await mountScreen('/invoices/new', NewInvoiceView)
    await typeInto(wrapper, 'invoiceNumber', 'RE-2025-0007')
    await typeInto(wrapper, 'customerName', 'Grace')
    await wrapper.get('[data-test=add-line]').trigger('click')
    await setLine(wrapper, 0, { unitPrice: '10' })
    await wrapper.get('[data-test=send]').trigger('click')
    await settle()
    expect(messages).toEqual([{ type: 'error', message: 'Saving failed: invoice number RE-2025-0007 is already in use' }])
    expect(router.currentRoute.value.path).toBe('/invoices/new')
    expect(field(wrapper, 'customerName').value).toBe('Grace')
    expect(ctx.host.data.rows('SELECT id FROM invoices')).toHaveLength(1)
  })

  it('saves a new invoice as an unlocked draft before its PDF is written, and only once', async () => {
    const user = loggedIn()
    ctx.host.savePath = '/home/user/Invoice.pdf'
    const { wrapper, router } = await mountScreen('/invoices/new', NewInvoiceView, ['/invoices/new', '/invoices/:id'])
    const number = field(wrapper, 'invoiceNumber').value
    await wrapper.get('[data-test=add-line]').trigger('click')
    await setLine(wrapper, 0, { unitPrice: '10' })
    await wrapper.get('[data-test=download]').trigger('click')
    await settle()
    const rows = () => ctx.host.data.rows<{ id: number; invoice_number: string; status: string; locked_at: string | null }>(
      'SELECT id, invoice_number, status, locked_at FROM invoices',
    )
    expect(rows()).toEqual([{ id: expect.any(Number), invoice_number: number, status: 'draft', locked_at: null }])
    expect(ctx.host.written.size).toBe(1)
    expect(router.currentRoute.value.path).toBe(`/invoices/${rows()[0].id}`)
    expect(await nextInvoiceNumber(user)).not.toBe(number)

    await setLine(wrapper, 0, { unitPrice: '20' })
    await wrapper.get('[data-test=download]').trigger('click')
    await settle()
    expect(rows()).toHaveLength(1)
    expect(wrapper.find('[data-test=locked-notice]').exists()).toBe(false)
  })

  it.each([
    { name: 'a used number', arrange: (user: number) => storedInvoice(user, { invoice_number: 'RE-2025-0007' }), lines: 1, message: 'Saving failed: invoice number RE-2025-0007 is already in use' },
    { name: 'no lines', arrange: async () => {}, lines: 0, message: 'Saving failed: there are no items' },
  ])('writes no PDF of a new invoice whose save fails ($name)', async ({ arrange, lines, message }) => {
    const user = loggedIn()
    await arrange(user)
    ctx.host.savePath = '/home/user/Invoice.pdf'
    const { wrapper } = await mountScreen('/invoices/new', NewInvoiceView)
    await typeInto(wrapper, 'invoiceNumber', 'RE-2025-0007')
    for (let i = 0; i < lines; i += 1) await wrapper.get('[data-test=add-line]').trigger('click')
    await wrapper.get('[data-test=download]').trigger('click')
    await settle()
    expect(ctx.host.written.size).toBe(0)
    expect(rendered).not.toHaveBeenCalled()
    expect(messages).toEqual([{ type: 'error', message }])
  })
})

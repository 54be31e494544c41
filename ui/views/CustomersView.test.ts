import { beforeEach, describe, expect, it, vi } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import CustomersView from './CustomersView.vue'
import { collectNotifications, mountScreen, seedUser, settle, typeIntoPage, useScreenHost } from '../test/screen'
import { passwordKey } from '../test/authHost'
import { i18n } from '../i18n'

const ctx = useScreenHost()
const messages = collectNotifications()

const FIELDS = ['name', 'email', 'phone', 'company_name', 'vat_number', 'address', 'postal_code', 'city', 'country']

function signedIn(): number {
  const id = seedUser(ctx.host, 'Ada')
  localStorage.setItem('user', JSON.stringify({ id, name: 'Ada' }))
  ctx.host.slot = passwordKey('secret-one')
  return id
}

/** Stores a customer as the program does, its five protected fields sealed under the current key. */
function seedCustomer(owner: number, fields: Record<string, string | null>): number {
  const seal = (text: string | null) => (text ? ctx.host.seal(ctx.host.slot ?? '', text) : text)
  const info = ctx.host.data.db
    .prepare(
      "INSERT INTO customers (uuid, name, email, phone, city, address, created_by, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, 't', 't')",
    )
    .run(`c-${fields.name}`, seal(fields.name), fields.email ?? null, fields.phone ?? null, seal(fields.city ?? null), seal(fields.address ?? null), owner)
  return Number(info.lastInsertRowid)
}

function seedDocuments(owner: number, customerId: number, invoices: number, quotes: number): void {
  const db = ctx.host.data.db
  for (let i = 0; i < invoices; i += 1) {
    db.prepare(
      "INSERT INTO invoices (uuid, invoice_number, user_id, customer_id, customer_name, invoice_date, total_amount, status) VALUES (?, ?, ?, ?, 'x', '2026-01-01', 1, 'draft')",
    ).run(`i-${customerId}-${i}`, `R-${customerId}-${i}`, owner, customerId)
  }
  for (let i = 0; i < quotes; i += 1) {
    db.prepare(
      "INSERT INTO quotes (uuid, quote_number, user_id, customer_id, customer_name, quote_date, total_amount, status, created_at, updated_at) VALUES (?, ?, ?, ?, 'x', '2026-01-01', 1, 'draft', 't', 't')",
    ).run(`q-${customerId}-${i}`, `A-${customerId}-${i}`, owner, customerId)
  }
}

const storedCustomers = () => ctx.host.data.rows<Record<string, unknown>>('SELECT * FROM customers ORDER BY id')
const rowNames = (wrapper: VueWrapper) => wrapper.findAll('[data-test=table-row]').map((r) => r.find('td').text())
const dialog = () => document.querySelector('[role=dialog]')
const dialogTitle = () => dialog()?.querySelector('h2')?.textContent

async function clickDialogButton(which: 'confirm' | 'cancel'): Promise<void> {
  ;(document.querySelector(`[data-test=dialog-${which}]`) as HTMLButtonElement).click()
  await settle()
}

async function deleteRow(wrapper: VueWrapper, index: number): Promise<void> {
  await wrapper.findAll('[data-test=record-delete]')[index].trigger('click')
  expect(dialogTitle()).toBe('Delete Customer')
  await clickDialogButton('confirm')
}

describe('CustomersView list and dialog', () => {
  it('lists the user’s customers decrypted, upper-case names first, and only theirs', async () => {
    const id = signedIn()
    const other = seedUser(ctx.host, 'Bob')
    seedCustomer(id, { name: 'alpha', email: 'a@x.de', city: 'Bonn' })
    seedCustomer(id, { name: 'Zeta', phone: '0301' })
    seedCustomer(other, { name: 'Not mine' })
    const { wrapper } = await mountScreen('/customers', CustomersView)
    expect(wrapper.findAll('th').map((h) => h.text())).toEqual(['Name', 'Email', 'Phone', 'City', ''])
    expect(wrapper.findAll('[data-test=table-row]').map((r) => r.findAll('td').slice(0, 4).map((c) => c.text()))).toEqual([
      ['Zeta', '', '0301', ''],
      ['alpha', 'a@x.de', '', 'Bonn'],
    ])
  })

  it('shows the empty text, and the records of user 1 when no user is stored', async () => {
    ctx.host.slot = passwordKey('secret-one')
    const { wrapper } = await mountScreen('/customers', CustomersView)
    expect(wrapper.get('[data-test=table-empty]').text()).toBe('No customers yet')
    const first = seedUser(ctx.host, 'First')
    seedCustomer(first, { name: 'Owned by one' })
    const again = await mountScreen('/customers', CustomersView)
    expect(rowNames(again.wrapper)).toEqual(['Owned by one'])
  })

  it('shows the empty text and logs when the list cannot be decrypted', async () => {
    const id = signedIn()
    seedCustomer(id, { name: 'Acme' })
    ctx.host.slot = passwordKey('another-key')
    const { wrapper } = await mountScreen('/customers', CustomersView)
    expect(wrapper.get('[data-test=table-empty]').text()).toBe('No customers yet')
    expect(console.error).toHaveBeenCalledWith('Failed to load customers:', 'Decryption failed - invalid key or corrupted data')
  })

  it('adds a customer from nine fields in their order, encrypted where protected and NULL where empty', async () => {
    const id = signedIn()
    const { wrapper } = await mountScreen('/customers', CustomersView)
    await wrapper.get('[data-test=customer-add]').trigger('click')
    expect(dialogTitle()).toBe('Add Customer')
    const inputs = [...document.querySelectorAll('[role=dialog] input')] as HTMLInputElement[]
    expect(inputs.map((i) => i.name)).toEqual(FIELDS)
    expect(inputs.map((i) => i.type).slice(0, 3)).toEqual(['text', 'email', 'tel'])
    expect(inputs[0].required).toBe(true)
    expect(document.querySelector('[role=dialog] label')?.textContent).toBe('Name*')
    await typeIntoPage('name', 'Müller GmbH')
    await typeIntoPage('email', 'info@mueller.de')
    await typeIntoPage('city', 'Köln')
    await clickDialogButton('confirm')
    expect(dialog()).toBeNull()
    const [row] = storedCustomers()
    expect(ctx.host.keyOf(row.name)).toBe(passwordKey('secret-one'))
    expect(ctx.host.keyOf(row.city)).toBe(passwordKey('secret-one'))
    expect(row).toMatchObject({ email: 'info@mueller.de', phone: null, address: null, country: null, created_by: id })
    expect(rowNames(wrapper)).toEqual(['Müller GmbH'])
  })

  it('saves a customer with an empty name like any other and closes on cancel without saving', async () => {
    signedIn()
    const { wrapper } = await mountScreen('/customers', CustomersView)
    await wrapper.get('[data-test=customer-add]').trigger('click')
    await typeIntoPage('email', 'x@y.z')
    await clickDialogButton('cancel')
    expect(dialog()).toBeNull()
    expect(storedCustomers()).toEqual([])
    await wrapper.get('[data-test=customer-add]').trigger('click')
    expect((document.querySelector('input[name=email]') as HTMLInputElement).value).toBe('')
    await clickDialogButton('confirm')
    expect(storedCustomers().map((c) => c.name)).toEqual([''])
  })

  it('edits with the form as it stands: an emptied field is stored empty, an untouched one keeps its value', async () => {
    const id = signedIn()
    const customerId = seedCustomer(id, { name: 'Acme', email: 'old@acme.de', phone: '0301', address: 'Hauptstr. 1' })
    const { wrapper } = await mountScreen('/customers', CustomersView)
    await wrapper.get('[data-test=record-edit]').trigger('click')
    expect(dialogTitle()).toBe('Edit Customer')
    expect((document.querySelector('input[name=email]') as HTMLInputElement).value).toBe('old@acme.de')
    await typeIntoPage('email', '')
    await typeIntoPage('address', '')
    await typeIntoPage('country', 'DE')
    await clickDialogButton('confirm')
    const row = ctx.host.data.row<Record<string, unknown>>('SELECT * FROM customers WHERE id = ?', customerId)!
    expect(row).toMatchObject({ email: '', address: '', phone: '0301', company_name: null, postal_code: null })
    expect(ctx.host.keyOf(row.country)).toBe(passwordKey('secret-one'))
    expect(storedCustomers()).toHaveLength(1)
    expect(wrapper.findAll('[data-test=table-row]')[0].findAll('td')[1].text()).toBe('')
  })

  it('reports a save the host refuses with the fixed text and keeps the list', async () => {
    const id = signedIn()
    seedCustomer(id, { name: 'Acme' })
    const { wrapper } = await mountScreen('/customers', CustomersView)
    ctx.host.slot = null
    await wrapper.get('[data-test=customer-add]').trigger('click')
    await typeIntoPage('name', 'Locked out')
    await clickDialogButton('confirm')
    expect(messages).toEqual([{ type: 'error', message: 'Failed to save customer' }])
    expect(console.error).toHaveBeenCalledWith('Failed to save customer:', 'Vault is locked')
    expect(rowNames(wrapper)).toEqual(['Acme'])
  })
})

describe('CustomersView delete', () => {
  it.each<{ invoices: number; quotes: number; locale: 'en' | 'de'; text: string }>([
    { invoices: 1, quotes: 0, locale: 'en', text: 'Cannot delete customer. They have 1 invoice.' },
    { invoices: 3, quotes: 2, locale: 'en', text: 'Cannot delete customer. They have 3 invoices and 2 quotes.' },
    { invoices: 0, quotes: 1, locale: 'en', text: 'Cannot delete customer. They have 1 quote.' },
    { invoices: 2, quotes: 1, locale: 'de', text: 'Kunde kann nicht gelöscht werden. Es gibt 2 rechnungen und 1 angebot.' },
  ])('refuses with $invoices invoices and $quotes quotes: $text', async ({ invoices, quotes, locale, text }) => {
    const id = signedIn()
    const customerId = seedCustomer(id, { name: 'Acme' })
    seedDocuments(id, customerId, invoices, quotes)
    i18n.global.locale.value = locale
    const { wrapper } = await mountScreen('/customers', CustomersView)
    await wrapper.get('[data-test=record-delete]').trigger('click')
    await clickDialogButton('confirm')
    expect(messages).toEqual([{ type: 'error', message: text }])
    expect(storedCustomers()).toHaveLength(1)
    expect(console.error).not.toHaveBeenCalled()
  })

  it('deletes a customer whose documents are gone and lists the rest again', async () => {
    const id = signedIn()
    seedCustomer(id, { name: 'Acme' })
    seedCustomer(id, { name: 'Beta' })
    const { wrapper } = await mountScreen('/customers', CustomersView)
    await deleteRow(wrapper, 0)
    expect(storedCustomers().length).toBe(1)
    expect(rowNames(wrapper)).toEqual(['Beta'])
    expect(messages).toEqual([])
  })

  it('logs and shows the refusal of the data store when only an appointment refers to the customer', async () => {
    const id = signedIn()
    const customerId = seedCustomer(id, { name: 'Acme' })
    ctx.host.data.db
      .prepare("INSERT INTO appointments (customer_id, user_id, title, start_time, end_time) VALUES (?, ?, 'Visit', 'a', 'b')")
      .run(customerId, id)
    const { wrapper } = await mountScreen('/customers', CustomersView)
    await deleteRow(wrapper, 0)
    expect(console.error).toHaveBeenCalledWith('Failed to delete customer:', 'FOREIGN KEY constraint failed')
    expect(messages).toEqual([{ type: 'error', message: 'Deleting failed: FOREIGN KEY constraint failed' }])
    expect(rowNames(wrapper)).toEqual(['Acme'])
  })
})

describe('CustomersView highlight', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
  })

  const marked = (wrapper: VueWrapper) =>
    wrapper.findAll('[data-test=table-row]').filter((r) => r.classes('animate-highlight-row')).map((r) => r.find('td').text())

  it('marks the customer of the query, then drops the query after 2.5 s and keeps the mark', async () => {
    const id = signedIn()
    seedCustomer(id, { name: 'Acme' })
    const beta = seedCustomer(id, { name: 'Beta' })
    const { wrapper, router } = await mountScreen(`/customers?highlight=${beta}`, CustomersView)
    expect(marked(wrapper)).toEqual(['Beta'])
    await vi.advanceTimersByTimeAsync(2499)
    expect(router.currentRoute.value.fullPath).toBe(`/customers?highlight=${beta}`)
    await vi.advanceTimersByTimeAsync(1)
    await settle()
    expect(router.currentRoute.value.fullPath).toBe('/customers')
    expect(marked(wrapper)).toEqual(['Beta'])
  })

  it('marks another customer when a new highlight arrives while the screen is shown, and scrolls to it', async () => {
    const id = signedIn()
    const acme = seedCustomer(id, { name: 'Acme' })
    const beta = seedCustomer(id, { name: 'Beta' })
    const { wrapper, router } = await mountScreen(`/customers?highlight=${acme}`, CustomersView)
    const scrolled = vi.fn()
    const row = wrapper.findAll('[data-test=table-row]')[1].element as HTMLElement
    row.scrollIntoView = scrolled
    await router.push(`/customers?highlight=${beta}`)
    await settle()
    expect(marked(wrapper)).toEqual(['Beta'])
    expect(scrolled).toHaveBeenCalledWith({ behavior: 'smooth', block: 'center' })
  })

  it('marks nothing for an id that is not listed and still drops the query', async () => {
    const id = signedIn()
    seedCustomer(id, { name: 'Acme' })
    const { wrapper, router } = await mountScreen('/customers?highlight=999', CustomersView)
    expect(marked(wrapper)).toEqual([])
    await vi.advanceTimersByTimeAsync(2500)
    await settle()
    expect(router.currentRoute.value.fullPath).toBe('/customers')
  })
})

describe('CustomersView in a narrow window', () => {
  beforeEach(() => {
    const matchMedia = window.matchMedia.bind(window)
    vi.spyOn(window, 'matchMedia').mockImplementation((query: string) =>
      query === '(min-width: 40rem)'
        ? ({ matches: false, addEventListener: () => {}, removeEventListener: () => {} } as unknown as MediaQueryList)
        : matchMedia(query),
    )
  })

  it('shows cards with what is present, outlines the highlighted one and opens the edit dialog on a tap', async () => {
    const id = signedIn()
    seedCustomer(id, { name: 'Acme', email: 'a@acme.de', city: 'Bonn' })
    const beta = seedCustomer(id, { name: 'Beta', phone: '0301' })
    const { wrapper } = await mountScreen(`/customers?highlight=${beta}`, CustomersView)
    const cards = wrapper.findAll('[data-test=customer-card]')
    expect(cards.map((c) => [...c.findAll('p')].map((p) => p.text()))).toEqual([
      ['Acme', 'a@acme.de', 'Bonn'],
      ['Beta', '0301'],
    ])
    expect(cards.map((c) => c.classes('outline-primary'))).toEqual([false, true])
    await cards[0].findAll('button')[1].trigger('click')
    expect(dialogTitle()).toBe('Delete Customer')
    await clickDialogButton('cancel')
    await cards[0].trigger('click')
    expect(dialogTitle()).toBe('Edit Customer')
    expect((document.querySelector('input[name=city]') as HTMLInputElement).value).toBe('Bonn')
  })
})

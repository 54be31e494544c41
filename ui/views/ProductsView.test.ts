import { describe, expect, it } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import ProductsView from './ProductsView.vue'
import { collectNotifications, mountScreen, seedUser, settle, typeIntoPage, useScreenHost } from '../test/screen'
import { i18n } from '../i18n'

const ctx = useScreenHost()
const messages = collectNotifications()

function signedIn(): number {
  const id = seedUser(ctx.host, 'Ada')
  localStorage.setItem('user', JSON.stringify({ id, name: 'Ada' }))
  return id
}

function seedProduct(owner: number, name: string, price: number, unit: string, rate: number, description: string | null = null): number {
  const info = ctx.host.data.db
    .prepare(
      "INSERT INTO products (uuid, user_id, name, description, unit_price, unit, tax_rate, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, 't', 't')",
    )
    .run(`p-${name}`, owner, name, description, price, unit, rate)
  return Number(info.lastInsertRowid)
}

function seedCompany(owner: number, taxPercentage: number | null): void {
  ctx.host.data.db
    .prepare("INSERT INTO company_info (uuid, user_id, tax_percentage, created_at, updated_at) VALUES ('c', ?, ?, 't', 't')")
    .run(owner, taxPercentage)
}

const storedProducts = () =>
  ctx.host.data.rows<Record<string, unknown>>('SELECT name, description, unit_price, unit, tax_rate, user_id FROM products ORDER BY id')
const tableCells = (wrapper: VueWrapper) =>
  wrapper.findAll('[data-test=table-row]').map((r) => r.findAll('td').slice(0, 5).map((c) => c.text()))
const dialogTitle = () => document.querySelector('[role=dialog] h2')?.textContent
const field = (name: string) => document.querySelector(`[role=dialog] [name=${name}]`) as HTMLInputElement | HTMLSelectElement

async function confirmDialog(): Promise<void> {
  ;(document.querySelector('[data-test=dialog-confirm]') as HTMLButtonElement).click()
  await settle()
}

async function openAdd(wrapper: VueWrapper): Promise<void> {
  await wrapper.get('[data-test=product-add]').trigger('click')
  await settle()
}

describe('ProductsView', () => {
  it('shows the user’s products by name with price, unit text and rate written for the interface language', async () => {
    const id = signedIn()
    seedProduct(id, 'Workshop', 1234.5, 'flat_rate', 7, 'One day')
    seedProduct(id, 'Consulting', 80, 'hour', 19)
    seedProduct(seedUser(ctx.host, 'Bob'), 'Not mine', 1, 'piece', 0)
    const { wrapper } = await mountScreen('/products', ProductsView)
    expect(wrapper.findAll('th').map((h) => h.text()).slice(0, 5)).toEqual(['Name', 'Description', 'Unit Price', 'Unit', 'Tax Rate'])
    expect(tableCells(wrapper)).toEqual([
      ['Consulting', '', '€80.00', 'h', '19%'],
      ['Workshop', 'One day', '€1,234.50', 'Flat Rate', '7%'],
    ])
    i18n.global.locale.value = 'de'
    await settle()
    expect(tableCells(wrapper)[1]).toEqual(['Workshop', 'One day', '1.234,50\u00a0€', 'Pauschale', '7%'])
  })

  it.each([
    { name: 'the company’s tax percentage', company: 19 as number | null, rate: '19' },
    { name: '0 when the percentage is empty', company: null, rate: '0' },
    { name: '0 without company details', company: undefined, rate: '0' },
  ])('starts a new product at unit "hour", price 0 and $name', async ({ company, rate }) => {
    const id = signedIn()
    if (company !== undefined) seedCompany(id, company)
    const { wrapper } = await mountScreen('/products', ProductsView)
    await openAdd(wrapper)
    expect(dialogTitle()).toBe('Add Product')
    expect([field('name').value, field('description').value, field('unit_price').value, field('unit').value, field('tax_rate').value]).toEqual(['', '', '0', 'hour', rate])
    const select = field('unit') as HTMLSelectElement
    expect([...select.options].map((o) => [o.value, o.text])).toEqual([
      ['piece', 'pcs.'],
      ['hour', 'h'],
      ['flat_rate', 'Flat Rate'],
    ])
    expect(document.querySelector('[role=dialog]')?.textContent).toContain('Enter the tax rate as a percentage (e.g., 19 for 19%)')
  })

  it('stores an emptied price and tax rate as 0, when adding and when editing', async () => {
    const id = signedIn()
    seedCompany(id, 19)
    const { wrapper } = await mountScreen('/products', ProductsView)
    await openAdd(wrapper)
    await typeIntoPage('name', 'Sample')
    await typeIntoPage('unit_price', '')
    await typeIntoPage('tax_rate', '')
    await confirmDialog()
    expect(storedProducts()).toEqual([{ name: 'Sample', description: null, unit_price: 0, unit: 'hour', tax_rate: 0, user_id: id }])

    ctx.host.data.db.prepare('UPDATE products SET unit_price = 12.5, tax_rate = 7').run()
    const again = await mountScreen('/products', ProductsView)
    await again.wrapper.findAll('[data-test=record-edit]')[0].trigger('click')
    expect(dialogTitle()).toBe('Edit Product')
    expect(field('unit_price').value).toBe('12.5')
    await typeIntoPage('unit_price', '')
    await typeIntoPage('tax_rate', '')
    await confirmDialog()
    expect(storedProducts()[0]).toMatchObject({ unit_price: 0, tax_rate: 0 })
  })

  it('edits the stored product behind a display row and deletes after confirmation', async () => {
    const id = signedIn()
    const consulting = seedProduct(id, 'Consulting', 80, 'hour', 19, 'Advice')
    seedProduct(id, 'Lamp', 39.9, 'piece', 19)
    const { wrapper } = await mountScreen('/products', ProductsView)
    await wrapper.findAll('[data-test=record-edit]')[0].trigger('click')
    expect([field('name').value, field('description').value, field('unit_price').value, field('unit').value]).toEqual(['Consulting', 'Advice', '80', 'hour'])
    await typeIntoPage('unit_price', '95.5')
    ;(field('unit') as HTMLSelectElement).value = 'flat_rate'
    field('unit').dispatchEvent(new Event('change'))
    await typeIntoPage('description', '')
    await confirmDialog()
    expect(ctx.host.data.row('SELECT description, unit_price, unit FROM products WHERE id = ?', consulting)).toEqual({
      description: '',
      unit_price: 95.5,
      unit: 'flat_rate',
    })
    expect(tableCells(wrapper)[0]).toEqual(['Consulting', '', '€95.50', 'Flat Rate', '19%'])

    await wrapper.findAll('[data-test=record-delete]')[1].trigger('click')
    expect(dialogTitle()).toBe('Delete Product')
    expect(document.querySelector('[role=dialog]')?.textContent).toContain('Are you sure you want to delete this product?')
    await confirmDialog()
    expect(storedProducts().map((p) => p.name)).toEqual(['Consulting'])
    expect(tableCells(wrapper).map((r) => r[0])).toEqual(['Consulting'])
  })

  it('keeps the list and writes the console when a save fails', async () => {
    const id = signedIn()
    seedProduct(id, 'Consulting', 80, 'hour', 19)
    const { wrapper } = await mountScreen('/products', ProductsView)
    ctx.host.data.refuse((query) => (query.startsWith('INSERT INTO products') ? 'database is locked' : null))
    await openAdd(wrapper)
    await typeIntoPage('name', 'Never')
    await confirmDialog()
    expect(console.error).toHaveBeenCalledWith('Failed to save product:', 'database is locked')
    expect(tableCells(wrapper).map((r) => r[0])).toEqual(['Consulting'])
  })

  it.each([
    { locale: 'de' as const, price: '29,90', rate: '7,5', stored: { unit_price: 29.9, tax_rate: 7.5 } },
    { locale: 'de' as const, price: '1.234,56', rate: '19', stored: { unit_price: 1234.56, tax_rate: 19 } },
    { locale: 'de' as const, price: '29.90', rate: '19', stored: { unit_price: 29.9, tax_rate: 19 } },
    { locale: 'en' as const, price: '1,234.56', rate: '7.5', stored: { unit_price: 1234.56, tax_rate: 7.5 } },
  ])('stores the $locale price $price and rate $rate as typed', async ({ locale, price, rate, stored }) => {
    signedIn()
    i18n.global.locale.value = locale
    const { wrapper } = await mountScreen('/products', ProductsView)
    await openAdd(wrapper)
    await typeIntoPage('name', 'Lamp')
    await typeIntoPage('unit_price', price)
    await typeIntoPage('tax_rate', rate)
    await confirmDialog()
    expect(storedProducts()[0]).toMatchObject(stored)
  })

  it.each([
    ['unit_price', 'abc'],
    ['unit_price', '12.500'],
    ['tax_rate', '19%'],
  ])('refuses to save the German %s %j: the dialog stays open with the field marked', async (name, text) => {
    signedIn()
    i18n.global.locale.value = 'de'
    const { wrapper } = await mountScreen('/products', ProductsView)
    await openAdd(wrapper)
    await typeIntoPage('name', 'Lamp')
    await typeIntoPage(name, text)
    await confirmDialog()
    expect(storedProducts()).toEqual([])
    expect(dialogTitle()).toBe('Produkt hinzufügen')
    expect(field(name).getAttribute('aria-invalid')).toBe('true')
    expect(field(name).value).toBe(text)
    expect(messages).toEqual([{ type: 'error', message: i18n.global.t('common.check_numbers') }])

    await typeIntoPage(name, '12,5')
    await confirmDialog()
    expect(storedProducts()[0]).toMatchObject({ [name]: 12.5 })
    expect(dialogTitle()).toBeUndefined()
  })

  it('tells the user why a save or a deletion failed', async () => {
    const id = signedIn()
    seedProduct(id, 'Consulting', 80, 'hour', 19)
    const { wrapper } = await mountScreen('/products', ProductsView)
    ctx.host.data.refuse((query) => (/^(INSERT|DELETE)/.test(query) ? 'database is locked' : null))
    await openAdd(wrapper)
    await typeIntoPage('name', 'Never')
    await confirmDialog()
    await wrapper.findAll('[data-test=record-delete]')[0].trigger('click')
    await confirmDialog()
    expect(messages).toEqual([
      { type: 'error', message: 'Saving failed: database is locked' },
      { type: 'error', message: 'Deleting failed: database is locked' },
    ])
  })
})

import { describe, expect, it } from 'vitest'
import { completeOnboarding, createCustomer, createProduct, createUser, deleteCustomer, getCompanyInfo, getCustomer, getCustomerDocumentCounts, getUser, isOnboardingCompleted, listCustomers, listProducts, listUsers, renameUser, resetOnboarding, saveCompanyInfo, updateCustomer, updateProduct } from './records'
import { createInvoice } from './invoices'
import { createQuote } from './quotes'
import { getDb, newUuid, nowIso } from './connection'
import { resetDbHandle } from './connection'
import { setIpcTransport } from './ipc'
import { isEnvelope } from '../test/databaseHost'
import { invoiceInput, quoteInput, seedUser, useFakeHost } from '../test/fixtures'

const ctx = useFakeHost()

describe('common helpers', () => {
  it('stamps UTC time with milliseconds and Z, and makes v4 uuids', () => {
    expect(nowIso()).toBe(new Date(2026, 2, 15, 10).toISOString())
    expect(nowIso()).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/)
    expect(newUuid()).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
    expect(newUuid()).not.toBe(newUuid())
  })

  it('answers the handle URL and loads again after a failed load', async () => {
    // A failed load must not stay cached; the shared handle of the page is
    // first dropped by letting one load fail.
    const restore = setIpcTransport(async () => {
      throw 'unable to open database file'
    })
    resetDbHandle()
    await expect(getDb()).rejects.toBe('unable to open database file')
    restore()
    await expect(getDb()).resolves.toBe('sqlite:invoice.db')
    await getDb()
    expect(ctx.host.count('plugin:sql|load')).toBe(1)
  })
})

describe('users', () => {
  it('creates, reads, lists by name and renames', async () => {
    const bea = await createUser('Bea')
    const al = await createUser('Al')
    const user = await getUser(bea)
    expect(user).toMatchObject({ id: bea, name: 'Bea', onboarding_completed: 0, is_deleted: 0 })
    expect(user!.created_at).toBe(user!.updated_at)
    expect(user!.uuid).toMatch(/^[0-9a-f-]{36}$/)
    expect((await listUsers()).map((u) => u.id)).toEqual([al, bea])
    await renameUser(bea, 'Beatrix')
    expect((await getUser(bea))!.name).toBe('Beatrix')
    expect(await getUser(999)).toBeNull()
  })

  it.each([
    { name: 'a new user', act: async () => undefined, expected: false },
    { name: 'after completing', act: (id: number) => completeOnboarding(id), expected: true },
    {
      name: 'after completing and resetting',
      act: async (id: number) => {
        await completeOnboarding(id)
        await resetOnboarding(id)
      },
      expected: false,
    },
  ])('onboarding flag: $name', async ({ act, expected }) => {
    const id = await createUser('Bea')
    await act(id)
    expect(await isOnboardingCompleted(id)).toBe(expected)
  })

  it('reads a missing user as not onboarded', async () => {
    expect(await isOnboardingCompleted(42)).toBe(false)
  })
})

describe('customers', () => {
  it('stores the five encrypted fields as envelopes and the rest in plain text', async () => {
    const userId = seedUser(ctx.host)
    const id = await createCustomer({
      name: 'Zeta GmbH',
      email: 'z@example.com',
      phone: '',
      address: 'Ring 1',
      postal_code: '10115',
      city: 'Berlin',
      country: 'DE',
      created_by: userId,
    })
    const stored = ctx.host.row<Record<string, unknown>>('SELECT * FROM customers WHERE id = ?', id)!
    for (const key of ['name', 'address', 'postal_code', 'city', 'country']) expect(isEnvelope(stored[key])).toBe(true)
    expect(stored).toMatchObject({ email: 'z@example.com', phone: null, company_name: null, vat_number: null })
    expect(await getCustomer(id)).toMatchObject({
      name: 'Zeta GmbH',
      address: 'Ring 1',
      postal_code: '10115',
      city: 'Berlin',
      country: 'DE',
      phone: null,
    })
  })

  it('lists by decrypted name in code order, upper case first, only the user’s own', async () => {
    const userId = seedUser(ctx.host)
    const other = seedUser(ctx.host, 'Other')
    for (const name of ['alpha', 'Zeta', 'Mia']) await createCustomer({ name, created_by: userId })
    await createCustomer({ name: 'Aaron', created_by: other })
    expect((await listCustomers(userId)).map((c) => c.name)).toEqual(['Mia', 'Zeta', 'alpha'])
  })

  it('reads a list in one host call that decrypts its fields and answers every column as stored', async () => {
    const userId = seedUser(ctx.host)
    await createCustomer({ name: 'B', city: 'X', email: 'b@example.com', created_by: userId })
    await createCustomer({ name: 'A', created_by: userId })
    const before = ctx.host.commands.length
    const statements = ctx.host.statements.length
    const listed = await listCustomers(userId)
    // Beside the one read, only the check that no held copy is still good
    // (the vault's state and the database's data_version).
    expect([...ctx.host.commands.slice(before)].sort()).toEqual(['is_vault_unlocked', 'plugin:sql|select', 'plugin:sql|select'])
    expect(ctx.host.statements.slice(statements).filter((q) => q !== 'PRAGMA data_version')).toHaveLength(1)
    // Every column, in the table's order, with the five fields in plain text.
    const stored = ctx.host.rows<Record<string, unknown>>('SELECT * FROM customers WHERE created_by = ? ORDER BY id', userId)
    const plain = stored.map((row) => ({ ...row, name: row.id === 1 ? 'B' : 'A', city: row.id === 1 ? 'X' : null }))
    expect(listed).toEqual([plain[1], plain[0]])
    expect(listed.map((row) => Object.keys(row))).toEqual(stored.map((row) => Object.keys(row)))
  })

  it('fails the whole list with the host text of a field that does not decrypt', async () => {
    const userId = seedUser(ctx.host)
    await createCustomer({ name: 'Good', created_by: userId })
    ctx.host.db.prepare("INSERT INTO customers (name, city, created_by) VALUES ('Bad', 'not an envelope', ?)").run(userId)
    await expect(listCustomers(userId)).rejects.toBe('Decryption failed: invalid envelope')
  })

  it.each([
    { name: 'createCustomer', act: (u: number) => createCustomer({ name: 'A', created_by: u }) },
    { name: 'updateCustomer', act: () => updateCustomer({ id: 1, city: 'Köln' }) },
    { name: 'getCustomer', act: () => getCustomer(1) },
    { name: 'listCustomers', act: (u: number) => listCustomers(u) },
  ])('$name rejects with "Vault is locked" while locked and writes nothing', async ({ act }) => {
    const userId = seedUser(ctx.host)
    await createCustomer({ name: 'Stored', city: 'Bonn', created_by: userId })
    ctx.host.db.exec('DELETE FROM sync_outbox')
    const before = ctx.host.rows('SELECT * FROM customers')
    ctx.host.locked = true
    await expect(act(userId)).rejects.toBe('Vault is locked')
    expect(ctx.host.rows('SELECT * FROM customers')).toEqual(before)
    expect(ctx.host.outbox()).toEqual([])
  })

  it('passes a customer whose encrypted fields are empty even while locked', async () => {
    const userId = seedUser(ctx.host)
    ctx.host.db
      .prepare("INSERT INTO customers (uuid, name, created_by) VALUES ('c1', '', ?)")
      .run(userId)
    ctx.host.locked = true
    expect((await listCustomers(userId)).map((c) => c.name)).toEqual([''])
  })

  it('rejects the whole list when one stored value does not decrypt', async () => {
    const userId = seedUser(ctx.host)
    await createCustomer({ name: 'Good', created_by: userId })
    ctx.host.db.prepare("INSERT INTO customers (uuid, name, created_by) VALUES ('c2', 'garbage', ?)").run(userId)
    await expect(listCustomers(userId)).rejects.toBe('Decryption failed: invalid envelope')
  })

  it('merges an update: left out keeps, empty text stores empty text', async () => {
    const userId = seedUser(ctx.host)
    const id = await createCustomer({ name: 'A', email: 'a@x.de', phone: '123', city: 'Bonn', created_by: userId })
    await updateCustomer({ id, phone: '', city: 'Köln' })
    expect(await getCustomer(id)).toMatchObject({ name: 'A', email: 'a@x.de', phone: '', city: 'Köln' })
    await updateCustomer({ id, email: null })
    expect((await getCustomer(id))!.email).toBe('a@x.de')
  })

  it('counts the documents that reference a customer', async () => {
    const userId = seedUser(ctx.host)
    const id = await createCustomer({ name: 'A', created_by: userId })
    await createInvoice(invoiceInput(userId, { customer_id: id }), [])
    await createInvoice(invoiceInput(userId, { customer_id: id, invoice_number: 'INV-2' }), [])
    await createQuote(quoteInput(userId, id), [])
    expect(await getCustomerDocumentCounts(id)).toEqual({ invoices: 2, quotes: 1 })
    expect(await getCustomerDocumentCounts(99)).toEqual({ invoices: 0, quotes: 0 })
  })

  it('refuses to delete a customer that an invoice references and queues nothing', async () => {
    const userId = seedUser(ctx.host)
    const id = await createCustomer({ name: 'A', created_by: userId })
    await createInvoice(invoiceInput(userId, { customer_id: id }), [])
    ctx.host.db.exec('DELETE FROM sync_outbox')
    await expect(deleteCustomer(id)).rejects.toBe('FOREIGN KEY constraint failed')
    expect(ctx.host.row('SELECT id FROM customers WHERE id = ?', id)).toBeDefined()
    expect(ctx.host.outbox()).toEqual([])
  })

  it('deletes an unreferenced customer outright', async () => {
    const userId = seedUser(ctx.host)
    const id = await createCustomer({ name: 'A', created_by: userId })
    await deleteCustomer(id)
    expect(ctx.host.rows('SELECT id FROM customers')).toEqual([])
  })
})

describe('products', () => {
  it('applies the defaults, lists by name and merges updates', async () => {
    const userId = seedUser(ctx.host)
    const bolt = await createProduct({ user_id: userId, name: 'Bolt', description: '', unit_price: 2 })
    await createProduct({ user_id: userId, name: 'Anchor', unit_price: 9, unit: 'hour', tax_rate: 7 })
    expect(await listProducts(userId)).toMatchObject([
      { name: 'Anchor', unit: 'hour', tax_rate: 7 },
      { name: 'Bolt', description: null, unit: 'piece', tax_rate: 0, unit_price: 2 },
    ])
    await updateProduct({ id: bolt, unit_price: 3, name: null })
    expect((await listProducts(userId))[1]).toMatchObject({ name: 'Bolt', unit_price: 3 })
  })
})

describe('company information', () => {
  const full = {
    company_name: 'Me GmbH',
    contact_person: 'Ada',
    address: 'Ring 1',
    postal_code: '10115',
    city: 'Berlin',
    country: 'DE',
    vat_number: 'DE123',
    tax_number: '12/345',
    tax_percentage: 19,
    iban: 'DE89370400440532013000',
    bic: 'COBADEFFXXX',
    bank_name: 'Bank',
    logo: 'data:image/png;base64,AAAA',
    default_invoice_header: 'Dear {customer_name}',
    default_invoice_footer: 'Pay by {due_date}',
    default_quote_header: 'Offer',
    default_quote_footer: 'Thanks',
    default_currency: 'CHF',
  }

  it('inserts a row the first time and overwrites it whole afterwards', async () => {
    const userId = seedUser(ctx.host)
    expect(await getCompanyInfo(userId)).toBeNull()
    await saveCompanyInfo({ user_id: userId, ...full })
    const first = await getCompanyInfo(userId)
    expect(first).toMatchObject(full)
    await saveCompanyInfo({ user_id: userId, address: 'New Street 2', postal_code: '20095', city: 'Hamburg' })
    const second = await getCompanyInfo(userId)
    expect(second).toMatchObject({
      id: first!.id,
      uuid: first!.uuid,
      address: 'New Street 2',
      city: 'Hamburg',
      company_name: null,
      logo: null,
      default_invoice_header: null,
      tax_percentage: null,
      default_currency: 'EUR',
    })
    expect(ctx.host.rows('SELECT id FROM company_info')).toHaveLength(1)
  })

  it.each([
    { field: 'tax_percentage', value: 0, stored: null },
    { field: 'iban', value: '', stored: null },
    { field: 'default_currency', value: undefined, stored: 'EUR' },
    { field: 'default_currency', value: '', stored: 'EUR' },
  ])('stores $field given as $value as $stored', async ({ field, value, stored }) => {
    const userId = seedUser(ctx.host)
    await saveCompanyInfo({ user_id: userId, company_name: 'Me', [field]: value })
    expect((await getCompanyInfo(userId))![field as keyof typeof full]).toBe(stored)
  })
})

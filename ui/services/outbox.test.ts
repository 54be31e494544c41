import { describe, expect, it } from 'vitest'
import { setClock } from '../utils/clock'
import { completeOnboarding, createCustomer, createProduct, createUser, deleteCustomer, deleteProduct, renameUser, resetOnboarding, saveCompanyInfo, updateCustomer, updateProduct } from './records'
import { createInvoice, deleteInvoice, lockInvoice, setInvoiceStatus, updateInvoice } from './invoices'
import { createQuote, deleteQuote, setQuoteStatus, updateQuote } from './quotes'
import { createTemplate, deleteTemplate, updateTemplate } from './templates'
import { encryptFields } from './fieldEncryption'
import { getItemRowJson, getRowJson, queueSyncChange } from './outbox'
import { onDbWrite } from './dbWriteBus'
import { isEnvelope } from '../test/databaseHost'
import { invoiceInput, lineItem, quoteInput, quoteItem, seedUser, useFakeHost } from '../test/fixtures'

const ctx = useFakeHost()

async function customer(userId: number): Promise<number> {
  return createCustomer({ name: 'Zed', city: 'Bonn', created_by: userId })
}

describe('outbox entries and db-write signals per operation', () => {
  // Each case prepares what it needs (entries before the measured step are
  // discarded) and names the entries the step itself must queue.
  type Step = (userId: number) => Promise<unknown>
  const cases: { name: string; prepare?: Step; act: Step; expected: string[] }[] = [
    { name: 'createUser', act: () => createUser('Bea'), expected: ['users upsert'] },
    { name: 'renameUser', act: (u) => renameUser(u, 'Bea'), expected: ['users upsert'] },
    { name: 'completeOnboarding', act: (u) => completeOnboarding(u), expected: ['users upsert'] },
    { name: 'resetOnboarding', act: (u) => resetOnboarding(u), expected: ['users upsert'] },
    { name: 'createCustomer', act: (u) => customer(u), expected: ['customers upsert'] },
    {
      name: 'updateCustomer',
      prepare: customer,
      act: () => updateCustomer({ id: 1, email: 'z@example.com' }),
      expected: ['customers upsert'],
    },
    { name: 'deleteCustomer', prepare: customer, act: () => deleteCustomer(1), expected: ['customers delete'] },
    {
      name: 'createProduct',
      act: (u) => createProduct({ user_id: u, name: 'Bolt', unit_price: 2 }),
      expected: ['products upsert'],
    },
    {
      name: 'updateProduct',
      prepare: (u) => createProduct({ user_id: u, name: 'Bolt', unit_price: 2 }),
      act: () => updateProduct({ id: 1, unit_price: 3 }),
      expected: ['products upsert'],
    },
    {
      name: 'deleteProduct',
      prepare: (u) => createProduct({ user_id: u, name: 'Bolt', unit_price: 2 }),
      act: () => deleteProduct(1),
      expected: ['products delete'],
    },
    {
      name: 'saveCompanyInfo (new row)',
      act: (u) => saveCompanyInfo({ user_id: u, company_name: 'Me' }),
      expected: ['company_info upsert'],
    },
    {
      name: 'saveCompanyInfo (existing row)',
      prepare: (u) => saveCompanyInfo({ user_id: u, company_name: 'Me' }),
      act: (u) => saveCompanyInfo({ user_id: u, company_name: 'Me too' }),
      expected: ['company_info upsert'],
    },
    {
      name: 'createInvoice with two items',
      act: (u) => createInvoice(invoiceInput(u), [lineItem(1), lineItem(2)]),
      expected: ['invoices upsert', 'invoice_items upsert', 'invoice_items upsert'],
    },
    {
      name: 'updateInvoice without items',
      prepare: (u) => createInvoice(invoiceInput(u), [lineItem(1), lineItem(2)]),
      act: () => updateInvoice({ id: 1, notes: 'n' }),
      expected: ['invoices upsert'],
    },
    {
      name: 'updateInvoice with three new items',
      prepare: (u) => createInvoice(invoiceInput(u), [lineItem(1), lineItem(2)]),
      act: () => updateInvoice({ id: 1, items: [lineItem(1), lineItem(2), lineItem(3)] }),
      expected: [
        'invoice_items delete',
        'invoice_items delete',
        'invoice_items upsert',
        'invoice_items upsert',
        'invoice_items upsert',
        'invoices upsert',
      ],
    },
    {
      name: 'lockInvoice',
      prepare: (u) => createInvoice(invoiceInput(u), []),
      act: () => lockInvoice(1, 'UERG'),
      expected: ['invoices lock'],
    },
    {
      name: 'deleteInvoice with two items',
      prepare: (u) => createInvoice(invoiceInput(u), [lineItem(1), lineItem(2)]),
      act: () => deleteInvoice(1),
      expected: ['invoice_items delete', 'invoice_items delete', 'invoices delete'],
    },
    {
      name: 'setInvoiceStatus',
      prepare: (u) => createInvoice(invoiceInput(u), [lineItem(1)]),
      act: () => setInvoiceStatus(1, 'sent'),
      expected: ['invoices upsert'],
    },
    {
      name: 'createQuote with one item',
      prepare: customer,
      act: (u) => createQuote(quoteInput(u, 1), [quoteItem(1)]),
      expected: ['quotes upsert', 'quote_items upsert'],
    },
    {
      name: 'updateQuote with items',
      prepare: async (u) => createQuote(quoteInput(u, await customer(u)), [quoteItem(1)]),
      act: () => updateQuote({ id: 1, items: [quoteItem(1), quoteItem(2)] }),
      expected: ['quote_items delete', 'quote_items upsert', 'quote_items upsert', 'quotes upsert'],
    },
    {
      name: 'setQuoteStatus',
      prepare: async (u) => createQuote(quoteInput(u, await customer(u)), []),
      act: () => setQuoteStatus(1, 'accepted'),
      expected: ['quotes upsert'],
    },
    {
      name: 'deleteQuote',
      prepare: async (u) => createQuote(quoteInput(u, await customer(u)), [quoteItem(1), quoteItem(2)]),
      act: () => deleteQuote(1),
      expected: ['quote_items delete', 'quote_items delete', 'quotes delete'],
    },
    {
      name: 'createTemplate',
      act: (u) => createTemplate({ user_id: u, name: 'T' }, [{ position: 1, description: 'x', quantity: 1, unit_price: 1 }]),
      expected: [],
    },
    {
      name: 'updateTemplate',
      prepare: (u) => createTemplate({ user_id: u, name: 'T' }, []),
      act: () => updateTemplate({ id: 1, name: 'U', items: [{ position: 1, description: 'y', quantity: 2, unit_price: 1 }] }),
      expected: [],
    },
    {
      name: 'deleteTemplate',
      prepare: (u) => createTemplate({ user_id: u, name: 'T' }, []),
      act: () => deleteTemplate(1),
      expected: [],
    },
  ]

  it.each(cases)('$name', async ({ prepare, act, expected }) => {
    const userId = seedUser(ctx.host)
    if (prepare) await prepare(userId)
    ctx.host.db.exec('DELETE FROM sync_outbox')
    const before = ctx.events()
    await act(userId)
    expect(ctx.host.outboxOps()).toEqual(expected)
    expect(ctx.events() - before).toBe(expected.length)
  })
})

describe('outbox entry format', () => {
  it('writes every column of an entry as device sync reads it', async () => {
    const userId = seedUser(ctx.host)
    await createProduct({ user_id: userId, name: 'Bolt', unit_price: 2 })
    const [entry] = ctx.host.outbox()
    const product = ctx.host.row<{ uuid: string }>('SELECT uuid FROM products')!
    expect(entry).toMatchObject({
      entity_uuid: product.uuid,
      entity_type: 'products',
      operation: 'upsert',
      hlc_wall_time: new Date(2026, 2, 15, 10).getTime(),
      hlc_logical: 0,
      attempts: 0,
      last_attempt_at: null,
      created_at: new Date(2026, 2, 15, 10).toISOString(),
    })
    expect(entry.message_id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
  })

  it('carries the row as stored, in column order, without white space', async () => {
    const userId = seedUser(ctx.host)
    await createProduct({ user_id: userId, name: 'Bolt', unit_price: 2.5 })
    const stored = ctx.host.row('SELECT * FROM products WHERE id = 1')
    const [entry] = ctx.host.outbox()
    expect(entry.payload).toBe(JSON.stringify(stored))
    expect(Object.keys(JSON.parse(entry.payload))).toEqual([
      'id', 'user_id', 'name', 'description', 'unit_price', 'unit', 'tax_rate',
      'created_at', 'updated_at', 'uuid', 'is_deleted',
    ])
  })

  it('gives item upserts their invoice uuid after the columns', async () => {
    const userId = seedUser(ctx.host)
    await createInvoice(invoiceInput(userId), [lineItem(1), lineItem(2)])
    const invoice = ctx.host.row<{ uuid: string }>('SELECT uuid FROM invoices')!
    const items = ctx.host.outbox().filter((e) => e.entity_type === 'invoice_items')
    expect(items).toHaveLength(2)
    for (const entry of items) {
      const payload = JSON.parse(entry.payload)
      expect(Object.keys(payload).at(-1)).toBe('_invoice_uuid')
      expect(payload._invoice_uuid).toBe(invoice.uuid)
      expect(payload.uuid).toBe(entry.entity_uuid)
    }
  })

  it('gives quote item upserts their quote uuid', async () => {
    const userId = seedUser(ctx.host)
    const customerId = await customer(userId)
    await createQuote(quoteInput(userId, customerId), [quoteItem(1)])
    const quote = ctx.host.row<{ uuid: string }>('SELECT uuid FROM quotes')!
    const entry = ctx.host.outbox().find((e) => e.entity_type === 'quote_items')!
    expect(JSON.parse(entry.payload)._quote_uuid).toBe(quote.uuid)
  })

  it('sends deletes of records as {id, uuid} and of items as {uuid}', async () => {
    const userId = seedUser(ctx.host)
    await createProduct({ user_id: userId, name: 'Bolt', unit_price: 2 })
    await createInvoice(invoiceInput(userId), [lineItem(1)])
    const productUuid = ctx.host.row<{ uuid: string }>('SELECT uuid FROM products')!.uuid
    const itemUuid = ctx.host.row<{ uuid: string }>('SELECT uuid FROM invoice_items')!.uuid
    ctx.host.db.exec('DELETE FROM sync_outbox')
    await deleteProduct(1)
    await updateInvoice({ id: 1, items: [] })
    const payloads = ctx.host.outbox().map((e) => e.payload)
    expect(payloads[0]).toBe(`{"id":1,"uuid":"${productUuid}"}`)
    expect(payloads[1]).toBe(`{"uuid":"${itemUuid}"}`)
  })

  it('puts the lock time and the PDF into the lock entry', async () => {
    const userId = seedUser(ctx.host)
    await createInvoice(invoiceInput(userId), [])
    await lockInvoice(1, 'JVBERi0x')
    const lock = ctx.host.outbox().find((e) => e.operation === 'lock')!
    expect(JSON.parse(lock.payload)).toMatchObject({
      locked_at: new Date(2026, 2, 15, 10).toISOString(),
      pdf_data: 'JVBERi0x',
    })
  })

  it('never puts a plain encrypted customer field into a payload', async () => {
    const userId = seedUser(ctx.host)
    await createCustomer({
      name: 'Secret Name',
      address: 'Hidden Street 1',
      postal_code: '99999',
      city: 'Nowhere',
      country: 'Atlantis',
      email: 'plain@example.com',
      created_by: userId,
    })
    const payload = JSON.parse(ctx.host.outbox()[0].payload)
    for (const key of ['name', 'address', 'postal_code', 'city', 'country']) {
      expect(isEnvelope(payload[key])).toBe(true)
    }
    expect(ctx.host.outbox()[0].payload).not.toMatch(/Secret|Hidden|99999|Nowhere|Atlantis/)
    expect(payload.email).toBe('plain@example.com')
  })
})

describe('rows and failures the outbox skips', () => {
  it('writes a row without uuid but queues nothing and signals nothing', async () => {
    const userId = seedUser(ctx.host, 'Old', null)
    await renameUser(userId, 'Older')
    expect(ctx.host.row<{ name: string }>('SELECT name FROM users WHERE id = ?', userId)!.name).toBe('Older')
    expect(ctx.host.outbox()).toEqual([])
    expect(ctx.events()).toBe(0)
  })

  it('creates a missing outbox table on the first queueing of the page', async () => {
    ctx.host.db.exec('DROP TABLE sync_outbox')
    await createUser('Bea')
    expect(ctx.host.outboxOps()).toEqual(['users upsert'])
    expect(ctx.log).toHaveBeenCalledWith('[DB] sync_outbox table ensured')
  })

  it('keeps the data write when the outbox insert is refused', async () => {
    ctx.host.refuse((q) => (q.startsWith('INSERT INTO sync_outbox') ? 'database or disk is full' : null))
    const id = await createUser('Bea')
    expect(ctx.host.row('SELECT name FROM users WHERE id = ?', id)).toEqual({ name: 'Bea' })
    expect(ctx.events()).toBe(0)
    expect(ctx.error).toHaveBeenCalledWith('[DB] Failed to queue sync change:', 'database or disk is full')
  })

  it('logs a failed table creation and tries again on the next call', async () => {
    let refuseCreate = true
    ctx.host.refuse((q) => (refuseCreate && q.startsWith('CREATE TABLE') ? 'disk I/O error' : null))
    await createUser('Bea')
    expect(ctx.error).toHaveBeenCalledWith('[DB] Failed to create sync_outbox table:', 'disk I/O error')
    refuseCreate = false
    await createUser('Cy')
    expect(ctx.log).toHaveBeenCalledWith('[DB] sync_outbox table ensured')
  })

  it('signals only after the write has committed', async () => {
    const seen: boolean[] = []
    const stop = onDbWrite(() => seen.push(ctx.host.db.inTransaction))
    const userId = seedUser(ctx.host)
    await createInvoice(invoiceInput(userId), [lineItem(1), lineItem(2)])
    stop()
    expect(seen).toEqual([false, false, false])
  })

  it('logs each queueing with its tags', async () => {
    await queueSyncChange('users', 'u-1', 'upsert', '{}')
    expect(ctx.log).toHaveBeenCalledWith('[DB] queueSyncChange called for', 'users', 'u-1', 'upsert')
    expect(ctx.log).toHaveBeenCalledWith('[DB] Sync change queued successfully, triggering sync')
    expect(ctx.events()).toBe(1)
  })
})

describe('row readers', () => {
  it('answers null for a missing row and the JSON text otherwise', async () => {
    const userId = seedUser(ctx.host)
    await createInvoice(invoiceInput(userId), [lineItem(1)])
    expect(await getRowJson('invoices', 99)).toBeNull()
    const json = await getItemRowJson('invoice_items', 1, 'parent-uuid')
    expect(JSON.parse(json!)._invoice_uuid).toBe('parent-uuid')
  })
})

describe('field encryption', () => {
  it('sends nothing for empty or null fields and copies the record', async () => {
    const record = { name: '', city: null, address: 'Main St', email: 'x' }
    const encrypted = await encryptFields(record, ['name', 'address', 'postal_code', 'city', 'country'])
    expect(ctx.host.count('encrypt_data')).toBe(1)
    expect(encrypted.name).toBe('')
    expect(encrypted.city).toBeNull()
    expect(isEnvelope(encrypted.address)).toBe(true)
    expect(encrypted.email).toBe('x')
    expect(record.address).toBe('Main St')
  })
})

describe('entries a later change supersedes', () => {
  // Every step one second later, so the place in the queue shows in created_at.
  function tickingClock(): () => void {
    let t = new Date(2026, 2, 15, 10).getTime()
    return setClock(() => new Date((t += 1000)))
  }
  /** The outbox in the order device sync reads it. */
  const queue = () =>
    ctx.host.db
      .prepare('SELECT * FROM sync_outbox ORDER BY created_at, id')
      .all() as { id: number; entity_type: string; entity_uuid: string; operation: string; payload: string; created_at: string }[]

  it('keeps one pending upsert of a customer edited 100 times, with the last state, in the first place', async () => {
    const restore = tickingClock()
    const userId = seedUser(ctx.host)
    const id = await customer(userId)
    await createCustomer({ name: 'Other', created_by: userId })
    const first = ctx.host.outbox()[0]
    const before = ctx.events()
    for (let i = 1; i <= 100; i += 1) await updateCustomer({ id, email: `v${i}@example.com` })
    restore()
    const entries = queue()
    expect(entries.map((e) => `${e.entity_type} ${e.operation} ${e.entity_uuid === first.entity_uuid ? 'edited' : 'other'}`)).toEqual([
      'customers upsert edited',
      'customers upsert other',
    ])
    expect(JSON.parse(entries[0].payload).email).toBe('v100@example.com')
    expect(entries[0].created_at).toBe(first.created_at)
    // Each queued change is still signalled.
    expect(ctx.events() - before).toBe(100)
  })

  it.each([
    {
      name: 'a delete drops the upserts before it',
      act: async (u: number) => {
        const id = await customer(u)
        await updateCustomer({ id, city: 'Köln' })
        await deleteCustomer(id)
      },
      expected: ['customers delete'],
    },
    {
      name: 'a lock stays, and upserts on either side of it stay apart',
      act: async (u: number) => {
        await createInvoice(invoiceInput(u), [])
        await setInvoiceStatus(1, 'sent')
        await lockInvoice(1, 'JVBERi0x')
        await setInvoiceStatus(1, 'paid', '2026-03-20')
        await setInvoiceStatus(1, 'sent')
        await setInvoiceStatus(1, 'paid', '2026-03-21')
      },
      expected: ['invoices upsert sent', 'invoices lock sent', 'invoices upsert paid'],
    },
    {
      name: 'a document edited after its items still comes before them',
      act: async (u: number) => {
        await createInvoice(invoiceInput(u), [lineItem(1), lineItem(2)])
        await updateInvoice({ id: 1, notes: 'later' })
      },
      expected: ['invoices upsert draft', 'invoice_items upsert', 'invoice_items upsert'],
    },
    {
      name: 'replaced items leave their deletes and the new items',
      act: async (u: number) => {
        await createInvoice(invoiceInput(u), [lineItem(1)])
        await updateInvoice({ id: 1, items: [lineItem(1), lineItem(2)] })
        await updateInvoice({ id: 1, items: [lineItem(1)] })
      },
      expected: [
        'invoices upsert draft',
        'invoice_items delete',
        'invoice_items delete',
        'invoice_items delete',
        'invoice_items upsert',
      ],
    },
  ])('$name', async ({ act, expected }) => {
    const restore = tickingClock()
    await act(seedUser(ctx.host))
    restore()
    const describe = (e: { entity_type: string; operation: string; payload: string }) => {
      const status = e.entity_type === 'invoices' ? ` ${JSON.parse(e.payload).status}` : ''
      return `${e.entity_type} ${e.operation}${status}`
    }
    expect(queue().map(describe)).toEqual(expected)
    const paid = queue().find((e) => e.entity_type === 'invoices' && e.operation === 'upsert' && JSON.parse(e.payload).status === 'paid')
    if (paid) expect(JSON.parse(paid.payload).paid_at).toBe('2026-03-21')
  })

  it('loses no change when a sync pass has read the entry it replaces', async () => {
    const userId = seedUser(ctx.host)
    const id = await customer(userId)
    // The pass reads the pending entries, then the page saves again before the
    // pass deletes what it has published.
    const read = ctx.host.outbox().map((e) => e.id)
    await updateCustomer({ id, email: 'new@example.com' })
    for (const entryId of read) ctx.host.db.prepare('DELETE FROM sync_outbox WHERE id = ?').run(entryId)
    const left = ctx.host.outbox()
    expect(left.map((e) => `${e.entity_type} ${e.operation}`)).toEqual(['customers upsert'])
    expect(JSON.parse(left[0].payload).email).toBe('new@example.com')
  })
})

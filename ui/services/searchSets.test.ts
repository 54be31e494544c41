import { describe, expect, it } from 'vitest'
import { cloud, sql, sync, vault } from './host'
import { createCustomer, createProduct, deleteCustomer, heldCustomers, listCustomers, updateCustomer } from './records'
import { emitDbWrite } from './dbWriteBus'
import { globalSearch, searchCustomers, searchProducts } from './search'
import { DB_URL } from './connection'
import { dropSearchSets, heldSearchSets } from './searchSets'
import { seedUser, useFakeHost } from '../test/fixtures'

const ctx = useFakeHost()

async function seeded(): Promise<number> {
  const userId = seedUser(ctx.host)
  await createCustomer({ name: 'Anna Alt', city: 'Berlin', created_by: userId })
  await createCustomer({ name: 'Bernd Bach', city: 'Köln', created_by: userId })
  return userId
}

// What the page read from the customers table since `from` (the set's reads).
const customerReads = (from: number) =>
  ctx.host.statements.slice(from).filter((q) => q.includes('FROM customers')).length

// Stands in for another connection's commit: from the next read on, the
// connection's data_version moves.
function movingDataVersion(): () => void {
  let version = 1
  const select = ctx.host.handlers['plugin:sql|select']!
  ctx.host.handlers['plugin:sql|select'] = (args) =>
    args.query === 'PRAGMA data_version' ? [{ data_version: version }] : select(args)
  return () => {
    version += 1
  }
}

const ignore = (p: Promise<unknown>) => p.catch(() => undefined)

describe('held search sets', () => {
  it('serve the next keystrokes without reading or decrypting again', async () => {
    const userId = await seeded()
    expect(await globalSearch('an', userId)).toHaveLength(1)
    const reads = ctx.host.statements.length
    expect(await globalSearch('bach', userId)).toEqual([{ id: 2, type: 'customer', title: 'Bernd Bach', subtitle: '' }])
    expect((await searchCustomers('alt', userId)).map((c) => c.name)).toEqual(['Anna Alt'])
    expect(customerReads(reads)).toBe(0)
  })

  const drops = [
    { name: 'a write of the page', act: (u: number) => createCustomer({ name: 'Carla Cox', created_by: u }) },
    { name: 'a db-write signal', act: async () => emitDbWrite() },
    { name: 'a sync pass', act: () => ignore(sync.syncNow()) },
    { name: 'a snapshot import', act: () => ignore(sync.syncImportSnapshot('{}')) },
    { name: 'a restore', act: () => ignore(cloud.cloudFinishRestore()) },
    { name: 'the database closed', act: () => ignore(sql.close(DB_URL)) },
    { name: 'a new key', act: () => ignore(vault.setEncryptionKey('AAAA')) },
  ]

  it.each(drops)('are dropped by $name and read afresh', async ({ act }) => {
    const userId = await seeded()
    await globalSearch('an', userId)
    expect(heldSearchSets()).toBeGreaterThan(0)
    await act(userId)
    expect(heldSearchSets()).toBe(0)
    const reads = ctx.host.statements.length
    await globalSearch('an', userId)
    expect(customerReads(reads)).toBe(1)
  })

  it('hold one read of the customers for the list and the searches alike', async () => {
    const userId = await seeded()
    const listed = await listCustomers(userId)
    const reads = ctx.host.statements.length
    expect(await globalSearch('bach', userId)).toEqual([{ id: 2, type: 'customer', title: 'Bernd Bach', subtitle: '' }])
    expect(await listCustomers(userId)).toEqual(listed)
    expect(customerReads(reads)).toBe(0)
  })

  it.each(drops)('give the customer list afresh after $name', async ({ act }) => {
    const userId = await seeded()
    await listCustomers(userId)
    await act(userId)
    const reads = ctx.host.statements.length
    const listed = await listCustomers(userId)
    expect(customerReads(reads)).toBe(1)
    expect(listed).toHaveLength(ctx.host.rows('SELECT id FROM customers WHERE created_by = ?', userId).length)
  })

  it('after a write read every customer again, keeping the record of each row the write left as it was', async () => {
    const userId = await seeded()
    await createCustomer({ name: 'Carla Cox', city: 'Wien', created_by: userId })
    const before = await heldCustomers(userId)
    const byName = <T extends { name: string }>(list: readonly T[], name: string) => list.find((c) => c.name === name)
    await updateCustomer({ id: 2, city: 'Bonn' })
    await deleteCustomer(3)
    await createCustomer({ name: 'Dora Dahl', created_by: userId })
    const reads = ctx.host.statements.length
    const after = await heldCustomers(userId)
    expect(customerReads(reads)).toBe(1)
    expect(byName(after, 'Anna Alt')).toBe(byName(before, 'Anna Alt'))
    expect(byName(after, 'Bernd Bach')).not.toBe(byName(before, 'Bernd Bach'))
    expect(byName(after, 'Bernd Bach')?.city).toBe('Bonn')
    expect(byName(before, 'Bernd Bach')?.city).toBe('Köln')
    // The same list, in the same order, as a read that keeps nothing.
    dropSearchSets()
    const fresh = await heldCustomers(userId)
    expect(fresh).not.toBe(after)
    expect(byName(fresh, 'Anna Alt')).not.toBe(byName(after, 'Anna Alt'))
    expect(after).toEqual(fresh)
    expect(after.map((c) => c.name)).toEqual(['Anna Alt', 'Bernd Bach', 'Dora Dahl'])
  })

  // A change of the stored data hands the records on to the next read; after
  // a change of the key slot nothing decrypted before is kept.
  it.each([
    { name: 'a db-write signal', act: async () => emitDbWrite(), kept: true },
    { name: 'a sync pass', act: () => ignore(sync.syncNow()), kept: true },
    { name: 'the database closed', act: () => ignore(sql.close(DB_URL)), kept: true },
    { name: 'another connection’s commit', act: async (_: number, commit: () => void) => commit(), kept: true },
    { name: 'a new key', act: () => ignore(vault.setEncryptionKey('AAAA')), kept: false },
    { name: 'the lock', act: () => ignore(vault.lockVault()), kept: false },
    {
      name: 'a vault found locked by another user’s list, then unlocked',
      act: async () => {
        ctx.host.locked = true
        await ignore(listCustomers(seedUser(ctx.host, 'Other')))
        ctx.host.locked = false
      },
      kept: false,
    },
  ])('after $name a read keeps the earlier records: $kept', async ({ act, kept }) => {
    const userId = await seeded()
    const commit = movingDataVersion()
    const before = await heldCustomers(userId)
    await act(userId, commit)
    const reads = ctx.host.statements.length
    const after = await heldCustomers(userId)
    expect(customerReads(reads)).toBe(1)
    expect(after).toEqual(before)
    expect(after.map((c, i) => c === before[i])).toEqual([kept, kept])
  })

  it('never outlive the lock: dropped when lock_vault is sent, and the search then fails as locked', async () => {
    const userId = await seeded()
    ctx.host.handlers.lock_vault = () => {
      ctx.host.locked = true
      return null
    }
    await globalSearch('an', userId)
    await searchCustomers('an', userId)
    expect(heldSearchSets()).toBeGreaterThan(0)
    const locking = vault.lockVault()
    expect(heldSearchSets()).toBe(0)
    await locking
    await expect(globalSearch('an', userId)).rejects.toBe('Vault is locked')
    await expect(searchCustomers('an', userId)).rejects.toBe('Vault is locked')
    expect(heldSearchSets()).toBe(0)
  })

  it('are not used once the host reports the vault locked, however it was locked', async () => {
    const userId = await seeded()
    await globalSearch('an', userId)
    await listCustomers(userId)
    ctx.host.locked = true
    await expect(globalSearch('an', userId)).rejects.toBe('Vault is locked')
    expect(heldSearchSets()).toBe(0)
    await expect(listCustomers(userId)).rejects.toBe('Vault is locked')
  })

  it('are read again after another connection committed', async () => {
    const userId = await seeded()
    const commit = movingDataVersion()
    await globalSearch('an', userId)
    ctx.host.db
      .prepare("INSERT INTO customers (name, created_by) VALUES ('enc:99:' || ?, ?)")
      .run(Buffer.from('Andrea Arm').toString('base64'), userId)
    expect((await globalSearch('andrea', userId)).length).toBe(0)
    commit()
    expect(await globalSearch('andrea', userId)).toEqual([{ id: 3, type: 'customer', title: 'Andrea Arm', subtitle: '' }])
  })

  it('keep no read that a drop overtook, and no failed read', async () => {
    const userId = await seeded()
    const reading = globalSearch('an', userId)
    emitDbWrite()
    await reading
    expect(heldSearchSets()).toBe(0)
    ctx.host.locked = true
    await expect(globalSearch('an', userId)).rejects.toBe('Vault is locked')
    expect(heldSearchSets()).toBe(0)
  })

  it('answer copies: a caller changing its results changes no later answer', async () => {
    const userId = await seeded()
    await createProduct({ user_id: userId, name: 'Wartung', unit_price: 10 })
    const [product] = await searchProducts('wart', userId)
    product.name = 'changed'
    const [customer] = await searchCustomers('anna', userId)
    customer.name = 'changed'
    const [listed] = await listCustomers(userId)
    listed.city = 'changed'
    expect((await searchProducts('wart', userId))[0].name).toBe('Wartung')
    expect((await searchCustomers('anna', userId))[0].name).toBe('Anna Alt')
    expect((await listCustomers(userId))[0]).toMatchObject({ name: 'Anna Alt', city: 'Berlin' })
    expect(await globalSearch('changed', userId)).toEqual([])
  })
})

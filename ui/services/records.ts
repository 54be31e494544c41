// Users, customers, products and company details: the records of the program.
// Customers keep five columns encrypted through the host; every write of a
// synchronised table queues its outbox entry inside the same transaction.
import { execute, newUuid, nowIso, select, selectRowTexts, textOrNull } from './connection'
import { decryptFields, encryptedCustomerFields, encryptFields } from './fieldEncryption'
import { getEntityUuid, queueRow, queueRowDelete } from './outbox'
import { searchSet } from './searchSets'
import type {
  CompanyInfo,
  CompanyInfoInput,
  Customer,
  CustomerDocumentCounts,
  CustomerInput,
  CustomerUpdate,
  Product,
  ProductInput,
  ProductUpdate,
  User,
} from '../utils/records'
import { insertStatement } from './statements'
import { writeTransaction } from './writes'

// ---- users ----

export function createUser(name: string): Promise<number> {
  return writeTransaction(async (pending) => {
    const now = nowIso()
    const { lastInsertId } = await execute(
      'INSERT INTO users (uuid, name, created_at, updated_at) VALUES (?, ?, ?, ?)',
      [newUuid(), name, now, now],
    )
    await queueRow(pending, 'users', lastInsertId)
    return lastInsertId
  })
}

export async function getUser(id: number): Promise<User | null> {
  const rows = await select<User>('SELECT * FROM users WHERE id = ?', [id])
  return rows[0] ?? null
}

export function listUsers(): Promise<User[]> {
  return select<User>('SELECT * FROM users ORDER BY name')
}

function updateUser(query: string, values: unknown[], id: number): Promise<void> {
  return writeTransaction(async (pending) => {
    await execute(query, values)
    await queueRow(pending, 'users', id)
  })
}

export function renameUser(id: number, name: string): Promise<void> {
  return updateUser('UPDATE users SET name = ?, updated_at = ? WHERE id = ?', [name, nowIso(), id], id)
}

export function completeOnboarding(userId: number): Promise<void> {
  return updateUser(
    'UPDATE users SET onboarding_completed = 1, updated_at = ? WHERE id = ?',
    [nowIso(), userId],
    userId,
  )
}

export function resetOnboarding(userId: number): Promise<void> {
  return updateUser(
    'UPDATE users SET onboarding_completed = 0, updated_at = ? WHERE id = ?',
    [nowIso(), userId],
    userId,
  )
}

export async function isOnboardingCompleted(userId: number): Promise<boolean> {
  const rows = await select<{ onboarding_completed: unknown }>(
    'SELECT onboarding_completed FROM users WHERE id = ?',
    [userId],
  )
  return rows.length > 0 && rows[0].onboarding_completed === 1
}

// ---- customers ----

// A UTF-16 unit moved so that units compare as their code points do: a
// surrogate (part of a code point above U+FFFF) above every unit from U+E000.
function codePointRank(unit: number): number {
  if (unit >= 0xe000) return unit - 0x800
  if (unit >= 0xd800) return unit + 0x2000
  return unit
}

/** Orders as SQLite's default BINARY collation orders text: by code point. */
export function compareCodePoints(a: string, b: string): number {
  if (a === b) return 0
  const n = Math.min(a.length, b.length)
  for (let i = 0; i < n; i++) {
    const l = a.charCodeAt(i)
    const r = b.charCodeAt(i)
    if (l !== r) return l < 0xd800 && r < 0xd800 ? l - r : codePointRank(l) - codePointRank(r)
  }
  return a.length - b.length
}

export async function createCustomer(customer: CustomerInput): Promise<number> {
  // Encrypted first: with the vault locked this rejects before anything is written.
  const stored = await encryptFields(customer, encryptedCustomerFields)
  return writeTransaction(async (pending) => {
    const now = nowIso()
    const { lastInsertId } = await execute(
      'INSERT INTO customers (uuid, name, email, phone, company_name, vat_number, address, postal_code, city, country, created_by, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)',
      [
        newUuid(),
        stored.name,
        textOrNull(stored.email),
        textOrNull(stored.phone),
        textOrNull(stored.company_name),
        textOrNull(stored.vat_number),
        textOrNull(stored.address),
        textOrNull(stored.postal_code),
        textOrNull(stored.city),
        textOrNull(stored.country),
        stored.created_by,
        now,
        now,
      ],
    )
    await queueRow(pending, 'customers', lastInsertId)
    return lastInsertId
  })
}

export async function getCustomer(id: number): Promise<Customer | null> {
  const rows = await select<Customer>('SELECT * FROM customers WHERE id = ?', [id])
  return rows[0] ? decryptFields(rows[0], encryptedCustomerFields) : null
}

// Every column of a customer row in the table's order, as "SELECT *" answers
// them; none holds a REAL or a BLOB, so the list can travel as arrays.
const CUSTOMER_COLUMNS = [
  'id',
  'name',
  'email',
  'phone',
  'company_name',
  'vat_number',
  'address',
  'postal_code',
  'city',
  'country',
  'created_by',
  'created_at',
  'updated_at',
  'uuid',
  'is_deleted',
] as const

const encrypted: ReadonlySet<string> = new Set(encryptedCustomerFields)

// A row of CUSTOMER_COLUMNS as its record. Written out as one literal, the
// engine makes each record in one piece with room for all fifteen fields,
// where setting them one by one grows its storage on the way: 10,000 records
// take about a quarter less memory and half the time to make.
function customerOf(v: readonly unknown[]): Customer {
  return {
    id: v[0],
    name: v[1],
    email: v[2],
    phone: v[3],
    company_name: v[4],
    vat_number: v[5],
    address: v[6],
    postal_code: v[7],
    city: v[8],
    country: v[9],
    created_by: v[10],
    created_at: v[11],
    updated_at: v[12],
    uuid: v[13],
    is_deleted: v[14],
  } as Customer
}

// A customer as held, with the text its row was read as.
interface HeldRow {
  text: string
  customer: Customer
}

// The user's customers as held: the list, and each of them by its row's text.
interface HeldCustomers {
  list: readonly Customer[]
  byText: Map<string, HeldRow>
}

// The host decrypts the five fields while it reads the rows (its decrypt_data
// SQL function, as the command of that name would), so no ciphertext crosses
// to the page and back; a field that fails fails the list with the host's text.
// Every row is read, each as its text; a row whose text is that of a row held
// before a write (`earlier`) is answered by that row's record, unread, so the
// records and texts of the rows a write left alone are not made twice (after
// one write, 10,000 of them would be made again: some 8 MB).
async function readCustomers(userId: number, earlier?: HeldCustomers): Promise<HeldCustomers> {
  const texts = await selectRowTexts(CUSTOMER_COLUMNS, 'customers WHERE created_by = ?', [userId], (column) =>
    encrypted.has(column) ? `decrypt_data(${column})` : column,
  )
  const kept = texts.map((text) => earlier?.byText.get(text))
  // The rows not held before are read in one go: a parse of each text on its
  // own made a first list of 10,000 customers a quarter slower.
  const missing = texts.filter((_, i) => kept[i] === undefined)
  const values = missing.length === 0 ? [] : (JSON.parse(`[${missing.join(',')}]`) as unknown[][])
  let next = 0
  const byText = new Map<string, HeldRow>()
  const list = texts.map((text, i) => {
    const row = kept[i] ?? { text, customer: customerOf(values[next++]) }
    byText.set(row.text, row)
    return row.customer
  })
  list.sort((a, b) => compareCodePoints(a.name ?? '', b.name ?? ''))
  return { list, byText }
}

/**
 * The user's customers as `listCustomers` answers them, held between calls
 * (searchSets.ts says when they are read again) and shared by the list and
 * the searches, so the page keeps one decrypted copy of them and does not
 * make a new one each time the list is shown. The rows are the held ones
 * themselves: the caller must not change them.
 */
export async function heldCustomers(userId: number): Promise<readonly Customer[]> {
  const held = await searchSet<HeldCustomers>(
    `customers:${userId}`,
    true,
    (earlier) => readCustomers(userId, earlier),
    true,
  )
  return held.list
}

/**
 * The user's customers, decrypted, in ascending order of the plain name; each
 * row is the caller's own.
 */
export async function listCustomers(userId: number): Promise<Customer[]> {
  return (await heldCustomers(userId)).map((customer) => ({ ...customer }))
}

export async function updateCustomer(customer: CustomerUpdate): Promise<void> {
  const stored = await encryptFields(customer, encryptedCustomerFields)
  return writeTransaction(async (pending) => {
    await execute(
      `UPDATE customers SET
        name = COALESCE(?, name),
        email = COALESCE(?, email),
        phone = COALESCE(?, phone),
        company_name = COALESCE(?, company_name),
        vat_number = COALESCE(?, vat_number),
        address = COALESCE(?, address),
        postal_code = COALESCE(?, postal_code),
        city = COALESCE(?, city),
        country = COALESCE(?, country),
        updated_at = ?
      WHERE id = ?`,
      [
        stored.name,
        stored.email,
        stored.phone,
        stored.company_name,
        stored.vat_number,
        stored.address,
        stored.postal_code,
        stored.city,
        stored.country,
        nowIso(),
        stored.id,
      ],
    )
    await queueRow(pending, 'customers', stored.id)
  })
}

export async function getCustomerDocumentCounts(customerId: number): Promise<CustomerDocumentCounts> {
  const [invoices, quotes] = await Promise.all([
    select<{ count: number }>('SELECT COUNT(*) as count FROM invoices WHERE customer_id = ? AND is_deleted = 0', [
      customerId,
    ]),
    select<{ count: number }>('SELECT COUNT(*) as count FROM quotes WHERE customer_id = ? AND is_deleted = 0', [
      customerId,
    ]),
  ])
  return { invoices: invoices[0]?.count ?? 0, quotes: quotes[0]?.count ?? 0 }
}

/** Removes the customer; refused by the foreign keys while a document references it. */
export function deleteCustomer(id: number): Promise<void> {
  return deleteRecord('customers', 'DELETE FROM customers WHERE id = ?', id)
}

async function deleteRecord(table: 'customers' | 'products', query: string, id: number): Promise<void> {
  return writeTransaction(async (pending) => {
    const uuid = await getEntityUuid(table, id)
    await execute(query, [id])
    if (uuid) await queueRowDelete(pending, table, id, uuid)
  })
}

// ---- products ----

export function createProduct(product: ProductInput): Promise<number> {
  return writeTransaction(async (pending) => {
    const now = nowIso()
    const { lastInsertId } = await execute(
      'INSERT INTO products (uuid, user_id, name, description, unit_price, unit, tax_rate, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)',
      [
        newUuid(),
        product.user_id,
        product.name,
        textOrNull(product.description),
        product.unit_price,
        product.unit || 'piece',
        product.tax_rate ?? 0,
        now,
        now,
      ],
    )
    await queueRow(pending, 'products', lastInsertId)
    return lastInsertId
  })
}

export function listProducts(userId: number): Promise<Product[]> {
  return select<Product>('SELECT * FROM products WHERE user_id = ? ORDER BY name', [userId])
}

export function updateProduct(product: ProductUpdate): Promise<void> {
  return writeTransaction(async (pending) => {
    await execute(
      `UPDATE products SET
        name = COALESCE(?, name),
        description = COALESCE(?, description),
        unit_price = COALESCE(?, unit_price),
        unit = COALESCE(?, unit),
        tax_rate = COALESCE(?, tax_rate),
        updated_at = ?
      WHERE id = ?`,
      [product.name, product.description, product.unit_price, product.unit, product.tax_rate, nowIso(), product.id],
    )
    await queueRow(pending, 'products', product.id)
  })
}

export function deleteProduct(id: number): Promise<void> {
  return deleteRecord('products', 'DELETE FROM products WHERE id = ?', id)
}

// ---- company information ----

export async function getCompanyInfo(userId: number): Promise<CompanyInfo | null> {
  const rows = await select<CompanyInfo>('SELECT * FROM company_info WHERE user_id = ?', [userId])
  return rows[0] ?? null
}

/** The 18 data columns, in the order both statements write them. */
const companyColumns = [
  'company_name',
  'contact_person',
  'address',
  'postal_code',
  'city',
  'country',
  'vat_number',
  'tax_number',
  'tax_percentage',
  'iban',
  'bic',
  'bank_name',
  'logo',
  'default_invoice_header',
  'default_invoice_footer',
  'default_quote_header',
  'default_quote_footer',
  'default_currency',
] as const

/** Writes the user's company details whole: a missing or false value is stored as NULL. */
export function saveCompanyInfo(info: CompanyInfoInput): Promise<void> {
  const values = companyColumns.map((column) =>
    column === 'default_currency' ? info.default_currency || 'EUR' : info[column] || null,
  )
  return writeTransaction(async (pending) => {
    const existing = await getCompanyInfo(info.user_id)
    const now = nowIso()
    if (existing) {
      await execute(
        `UPDATE company_info SET ${companyColumns.map((c) => `${c} = ?`).join(', ')}, updated_at = ? WHERE user_id = ?`,
        [...values, now, info.user_id],
      )
      await queueRow(pending, 'company_info', existing.id)
    } else {
      const { lastInsertId } = await execute(
        insertStatement('company_info', ['uuid', 'user_id', ...companyColumns, 'created_at', 'updated_at']),
        [newUuid(), info.user_id, ...values, now, now],
      )
      await queueRow(pending, 'company_info', lastInsertId)
    }
  })
}

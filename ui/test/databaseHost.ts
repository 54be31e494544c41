// A stand-in host for the service's tests: answers the SQL plug-in's commands
// from a real in-memory SQLite database built from the program's own migration
// files, and `encrypt_data` / `decrypt_data` from a fake cipher that can be
// locked. Installed through the IPC module's transport seam; the vault test
// host passes the commands it does not answer itself on to it.
import Database from 'better-sqlite3'
import { readdirSync, readFileSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { setIpcTransport } from '../services/ipc'
import type { HostHandlers } from '../services/host'
import type { SqlValue } from '../services/host/sql'
import { hostTransport } from './fakeHost'
import { DB_URL } from '../services/connection'
import { resetOutboxGuard } from '../services/outbox'

// Resolved from this file so the tests run from any working directory.
const migrationsDir = resolve(__dirname, '../../migrations')

/** The migration files in version order (the three-digit prefix sorts by name). */
export function migrationFiles(): string[] {
  return readdirSync(migrationsDir)
    .filter((name) => /^\d{3}_.+\.sql$/.test(name))
    .sort()
    .map((name) => join(migrationsDir, name))
}

// The migrated schema, built once per test file and copied for each database.
let migratedImage: Buffer | null = null

/** A fresh in-memory database at the current schema, foreign keys on. */
export function migratedDatabase(): Database.Database {
  let db: Database.Database
  if (migratedImage) {
    db = new Database(migratedImage)
  } else {
    db = new Database(':memory:')
    // The invoices rebuild needs enforcement off, as the host's runner does it.
    db.pragma('foreign_keys = OFF')
    for (const file of migrationFiles()) db.exec(readFileSync(file, 'utf8'))
    migratedImage = db.serialize()
  }
  db.pragma('foreign_keys = ON')
  db.pragma('recursive_triggers = ON')
  return db
}

export interface OutboxEntry {
  id: number
  message_id: string
  entity_uuid: string
  entity_type: string
  operation: string
  payload: string
  hlc_wall_time: number
  hlc_logical: number
  attempts: number
  last_attempt_at: string | null
  created_at: string
}

/** A statement refusal to inject: answers an error text for a statement, or null. */
export type Refusal = (query: string, values: unknown[]) => string | null

const ENVELOPE = /^enc:(\d+):([A-Za-z0-9+/=]*)$/

export class FakeHost {
  readonly db = migratedDatabase()
  /** While true, non-empty texts are refused with "Vault is locked". */
  locked = false
  /** Every command sent, in order. */
  readonly commands: string[] = []
  /** Every SQL text sent through execute or select, in order. */
  readonly statements: string[] = []
  private refusals: Refusal[] = []
  private nonce = 0
  private restore: () => void

  /** The commands this fake answers. */
  readonly handlers: Partial<HostHandlers> = {
    'plugin:sql|load': ({ db }) => db,
    'plugin:sql|close': () => true,
    'plugin:sql|execute': ({ db, query, values }) => this.execute(db, query, values),
    'plugin:sql|select': ({ db, query, values, arrays, texts }) => {
      const rows = this.select(db, query, values, arrays === true)
      return arrays === true && texts === true ? (rows as unknown[][]).map((row) => JSON.stringify(row)) : rows
    },
    encrypt_data: ({ plaintext }) => this.encrypt(plaintext),
    decrypt_data: ({ ciphertext }) => this.decrypt(ciphertext),
    is_vault_unlocked: () => !this.locked,
  }

  /** Answers one call, recording it (the vault test host passes its SQL on here). */
  readonly handle = hostTransport(this.handlers, { onCall: ({ command }) => this.commands.push(command) })

  /** The host's decrypt_data SQL function; a test host with a cipher of its own replaces it. */
  sqlDecrypt: (ciphertext: string) => string = (ciphertext) => this.decrypt(ciphertext)

  constructor() {
    resetOutboxGuard()
    this.restore = setIpcTransport(this.handle)
    // As the host's: texts decrypted as decrypt_data would, other values unchanged.
    this.db.function('decrypt_data', (value: unknown) => {
      if (typeof value !== 'string') return value as SqlValue
      try {
        return this.sqlDecrypt(value)
      } catch (text) {
        throw new Error(String(text))
      }
    })
  }

  dispose(): void {
    this.restore()
    this.db.close()
  }

  /** Makes the matching statements fail with the given text, as SQLite would. */
  refuse(refusal: Refusal): void {
    this.refusals.push(refusal)
  }

  outbox(): OutboxEntry[] {
    return this.db.prepare('SELECT * FROM sync_outbox ORDER BY id').all() as OutboxEntry[]
  }

  /** The outbox as `table operation` pairs, the shape most tests compare. */
  outboxOps(): string[] {
    return this.outbox().map((e) => `${e.entity_type} ${e.operation}`)
  }

  count(command: string): number {
    return this.commands.filter((c) => c === command).length
  }

  row<T = Record<string, unknown>>(query: string, ...values: unknown[]): T | undefined {
    return this.db.prepare(query).get(...values) as T | undefined
  }

  rows<T = Record<string, unknown>>(query: string, ...values: unknown[]): T[] {
    return this.db.prepare(query).all(...values) as T[]
  }

  private statement(db: string, query: string, values: SqlValue[] | undefined): SqlValue[] {
    if (db !== DB_URL) throw `database ${db} not loaded`
    const bound = Array.isArray(values) ? values : []
    this.statements.push(query)
    for (const refusal of this.refusals) {
      const text = refusal(query, bound)
      if (text !== null) throw text
    }
    return bound
  }

  // The page's connection sees data_version move only when another connection
  // commits; here that is a test writing through `db` itself, told from the
  // page's statements by the change count each of them leaves behind.
  private dataVersion = 1
  private pageChanges = 0

  private otherWriters(): void {
    const total = (this.db.prepare('SELECT total_changes() AS n').get() as { n: number }).n
    if (total !== this.pageChanges) this.dataVersion += 1
    this.pageChanges = total
  }

  private execute(db: string, query: string, values: SqlValue[] | undefined): [number, number] {
    const bound = this.statement(db, query, values)
    this.otherWriters()
    try {
      const info = this.db.prepare(query).run(bound)
      this.pageChanges = (this.db.prepare('SELECT total_changes() AS n').get() as { n: number }).n
      return [info.changes, Number(info.lastInsertRowid)]
    } catch (error) {
      throw (error as Error).message
    }
  }

  private select(
    db: string,
    query: string,
    values: SqlValue[] | undefined,
    arrays = false,
  ): Record<string, unknown>[] | unknown[][] {
    const bound = this.statement(db, query, values)
    if (query === 'PRAGMA data_version') {
      this.otherWriters()
      return arrays ? [[this.dataVersion]] : [{ data_version: this.dataVersion }]
    }
    try {
      const statement = this.db.prepare(query)
      if (arrays) return statement.raw(true).all(bound) as unknown[][]
      return statement.all(bound) as Record<string, unknown>[]
    } catch (error) {
      throw (error as Error).message
    }
  }

  /** Each encryption of the same text gives a different envelope, as the real one does. */
  private encrypt(plaintext: string): string {
    if (plaintext === '') return ''
    if (this.locked) throw 'Vault is locked'
    this.nonce += 1
    return `enc:${this.nonce}:${Buffer.from(plaintext, 'utf8').toString('base64')}`
  }

  private decrypt(ciphertext: string): string {
    if (ciphertext === '') return ''
    if (this.locked) throw 'Vault is locked'
    const match = ENVELOPE.exec(ciphertext)
    if (!match) throw 'Decryption failed: invalid envelope'
    return Buffer.from(match[2], 'base64').toString('utf8')
  }
}

/** The fake cipher's envelope of a text, for asserting what is stored. */
export function isEnvelope(value: unknown): boolean {
  return typeof value === 'string' && ENVELOPE.test(value)
}

// The database handle and the two statement calls of the SQL plug-in, plus the
// time stamps and identities every write uses. Every SQL text of the service is
// a fixed string with `?` marks; values travel separately and never become SQL.
import { sql } from './host'
import type { SqlValue } from './host/sql'
import { now } from '../utils/clock'

export const DB_URL = 'sqlite:invoice.db'

export type { SqlValue }
/** A row as the plug-in returns it: column name to stored value. */
export type Row = Record<string, unknown>

export interface ExecuteResult {
  rowsAffected: number
  lastInsertId: number
}

// The in-flight or finished load. A failed load is forgotten so that the next
// call tries again; callers arriving during a load share it.
let handle: Promise<string> | null = null

/** The handle of "sqlite:invoice.db", loaded once per page. */
export function getDb(): Promise<string> {
  if (!handle) {
    const loading = sql.load(DB_URL)
    handle = loading
    loading.catch(() => {
      if (handle === loading) handle = null
    })
  }
  return handle
}

/** Forgets the handle (tests only: a fresh page). */
export function resetDbHandle(): void {
  handle = null
}

function bindable(values: readonly unknown[]): SqlValue[] {
  return values.map((v) => (v === undefined ? null : (v as SqlValue)))
}

// Set once the database under the page has been replaced (a restore): from
// then on every statement of `execute` is refused with this text.
let writeRefusal: string | null = null

/** Refuses every later `execute` with `reason`, for the rest of the page's life. */
export function refuseWrites(reason: string): void {
  writeRefusal = reason
}

/** Allows writes again (tests only: a fresh page). */
export function allowWrites(): void {
  writeRefusal = null
}

/** Runs one statement; answers rows affected and the last inserted row id. */
export async function execute(query: string, values: readonly unknown[] = []): Promise<ExecuteResult> {
  if (writeRefusal !== null) throw writeRefusal
  const db = await getDb()
  const [rowsAffected, lastInsertId] = await sql.execute(db, query, bindable(values))
  return { rowsAffected, lastInsertId }
}

/** Runs one query; answers its rows. */
export async function select<T = Row>(query: string, values: readonly unknown[] = []): Promise<T[]> {
  const db = await getDb()
  return sql.select<T>(db, query, bindable(values))
}

/**
 * The rows of `SELECT <columns> FROM <source>`, each as the JSON text of the
 * list of its values in column order (about half the bytes of row objects,
 * and one string a row: a reader holding rows read before can tell an
 * unchanged row by its text without reading it again); `read` may wrap a
 * column in an SQL function of the host. `columns`, `source` and what `read`
 * gives are fixed texts of the service.
 */
export async function selectRowTexts(
  columns: readonly string[],
  source: string,
  values: readonly unknown[] = [],
  read: (column: string) => string = (column) => column,
): Promise<string[]> {
  const db = await getDb()
  return sql.selectArrayTexts(db, `SELECT ${columns.map(read).join(', ')} FROM ${source}`, bindable(values))
}

// ---- time and identity ----

/** The current UTC time as ISO 8601 with milliseconds and "Z". */
export function nowIso(): string {
  return now().toISOString()
}

/** A random version-4 UUID, lower case, 36 characters. */
export function newUuid(): string {
  return crypto.randomUUID()
}

/** An optional text as stored: the empty text and a missing value become NULL. */
export function textOrNull(value: string | null | undefined): string | null {
  return value ? value : null
}

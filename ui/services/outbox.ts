// The change outbox: one `sync_outbox` row per created, changed or deleted row
// of a synchronised table, read and published later by device sync. Queueing
// never fails the caller's write: a failed entry is logged and dropped.
//
// Entries queued inside an open write (see writes.ts) are committed together
// with the rows they describe; their "db-write" signals are held in a
// `PendingSignals` and sent only once that write has committed, so a listener
// never sees a change that is later rolled back.
import { execute, newUuid, nowIso, select, type Row } from './connection'
import { now } from '../utils/clock'
import { emitDbWrite } from './dbWriteBus'

/** The synchronised tables, named as device sync names their entity types. */
const SYNC_TABLES = [
  'users',
  'customers',
  'appointments',
  'invoices',
  'invoice_items',
  'quotes',
  'quote_items',
  'products',
  'company_info',
] as const

export type SyncTable = (typeof SYNC_TABLES)[number]

export type SyncOperation = 'upsert' | 'delete' | 'lock'

// Table names are written into SQL text, so only these fixed names pass.
const syncTables: ReadonlySet<string> = new Set<SyncTable>(SYNC_TABLES)

function checkedTable(table: SyncTable): SyncTable {
  if (!syncTables.has(table)) throw new Error(`Unknown synchronised table: ${String(table)}`)
  return table
}

/** Entries queued inside an open write, whose signals wait for its commit. */
export class PendingSignals {
  count = 0
}

let outboxEnsured = false

/** Creates `sync_outbox` when missing, once per page. Never rejects. */
export async function ensureOutboxTable(): Promise<void> {
  if (outboxEnsured) return
  try {
    await execute(
      `CREATE TABLE IF NOT EXISTS sync_outbox (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    message_id TEXT NOT NULL UNIQUE,
    entity_uuid TEXT NOT NULL,
    entity_type TEXT NOT NULL,
    operation TEXT NOT NULL,
    payload TEXT NOT NULL,
    hlc_wall_time INTEGER NOT NULL,
    hlc_logical INTEGER NOT NULL,
    attempts INTEGER NOT NULL DEFAULT 0,
    last_attempt_at TEXT,
    created_at TEXT NOT NULL
)`,
    )
    outboxEnsured = true
    console.log('[DB] sync_outbox table ensured')
  } catch (error) {
    console.error('[DB] Failed to create sync_outbox table:', error)
  }
}

/** Forgets that the outbox table was ensured: after a rollback, and in tests for a fresh page. */
export function resetOutboxGuard(): void {
  outboxEnsured = false
}

function signalQueued(): void {
  console.log('[DB] Sync change queued successfully, triggering sync')
  emitDbWrite()
}

// The newest pending entry of an entity that is not an upsert (a lock or a
// delete) below a given id; bound with the entity's type and uuid and that id.
// Upserts before it stay, since a peer applies that entry after them.
const LAST_BARRIER = `(SELECT COALESCE(MAX(b.id), 0) FROM sync_outbox b
    WHERE b.entity_type = ? AND b.entity_uuid = ? AND b.operation != 'upsert' AND b.id < ?)`

/**
 * Queues one outbox entry. Never rejects. Outside a write the "db-write"
 * signal follows at once; inside one (`pending` given) it waits for the commit.
 *
 * An upsert or a delete carries all that an earlier pending upsert of the same
 * entity did, so those upserts are dropped: the outbox holds at most one
 * pending upsert per entity between its locks and deletes, and a peer ends in
 * the same state. A superseding upsert keeps the place in the queue of the
 * first upsert it replaces (its `created_at`, by which device sync reads), so
 * an entity still arrives before the rows queued after it that name it (a
 * document before its items). The new entry is written before the old ones go
 * and under a new id, so a sync pass that has already read an old entry
 * publishes and deletes that one alone, and the entity never lacks a pending
 * entry. A lock is not an upsert: it neither drops nor is dropped.
 */
export async function queueSyncChange(
  entityType: SyncTable,
  entityUuid: string,
  operation: SyncOperation,
  payload: string,
  pending?: PendingSignals,
): Promise<void> {
  console.log('[DB] queueSyncChange called for', entityType, entityUuid, operation)
  try {
    await ensureOutboxTable()
    const createdAt = nowIso()
    const entry = [newUuid(), entityUuid, entityType, operation, payload, now().getTime(), 0]
    const columns = 'message_id, entity_uuid, entity_type, operation, payload, hlc_wall_time, hlc_logical, created_at'
    const { lastInsertId } =
      operation === 'upsert'
        ? await execute(
            `INSERT INTO sync_outbox (${columns}) VALUES (?, ?, ?, ?, ?, ?, ?, COALESCE((SELECT MIN(o.created_at) FROM sync_outbox o
               WHERE o.entity_type = ? AND o.entity_uuid = ? AND o.operation = 'upsert' AND o.id > ${LAST_BARRIER}), ?))`,
            [...entry, entityType, entityUuid, entityType, entityUuid, Number.MAX_SAFE_INTEGER, createdAt],
          )
        : await execute(`INSERT INTO sync_outbox (${columns}) VALUES (?, ?, ?, ?, ?, ?, ?, ?)`, [...entry, createdAt])
    if (operation !== 'lock') await dropSuperseded(entityType, entityUuid, lastInsertId)
    if (pending) pending.count += 1
    else signalQueued()
  } catch (error) {
    console.error('[DB] Failed to queue sync change:', error)
  }
}

/**
 * Drops the pending upserts of the entity that entry `id` supersedes. The
 * entry itself is queued by then, so a failure here only leaves them pending.
 */
async function dropSuperseded(entityType: SyncTable, entityUuid: string, id: number): Promise<void> {
  try {
    await execute(
      `DELETE FROM sync_outbox WHERE entity_type = ? AND entity_uuid = ? AND operation = 'upsert' AND id < ?
         AND id > ${LAST_BARRIER}`,
      [entityType, entityUuid, id, entityType, entityUuid, id],
    )
  } catch (error) {
    console.error('[DB] Failed to drop superseded sync changes:', error)
  }
}

/** Sends the held signals of a committed write, one per queued entry. */
export function announceQueued(pending: PendingSignals): void {
  for (let i = 0; i < pending.count; i += 1) {
    try {
      signalQueued()
    } catch (error) {
      console.error('[DB] Failed to queue sync change:', error)
    }
  }
  pending.count = 0
}

/** The row's uuid, or null when the row is missing or has none. */
export async function getEntityUuid(table: SyncTable, id: number): Promise<string | null> {
  const rows = await select<{ uuid: string | null }>(`SELECT uuid FROM ${checkedTable(table)} WHERE id = ?`, [id])
  const uuid = rows[0]?.uuid
  return uuid ? uuid : null
}

async function getRow(table: SyncTable, id: number): Promise<Row | null> {
  const rows = await select(`SELECT * FROM ${checkedTable(table)} WHERE id = ?`, [id])
  return rows[0] ?? null
}

/** The JSON text of the row as stored, or null when it is missing. */
export async function getRowJson(table: SyncTable, id: number): Promise<string | null> {
  const row = await getRow(table, id)
  return row ? JSON.stringify(row) : null
}

/** As `getRowJson`, with the document's uuid added as `_invoice_uuid` or `_quote_uuid`. */
export async function getItemRowJson(
  table: 'invoice_items' | 'quote_items',
  id: number,
  parentUuid: string,
): Promise<string | null> {
  const row = await getRow(table, id)
  if (!row) return null
  const parentKey = table === 'invoice_items' ? '_invoice_uuid' : '_quote_uuid'
  return JSON.stringify({ ...row, [parentKey]: parentUuid })
}

// ---- what the writes call ----

/**
 * Reads the row back and queues it as an upsert (or lock) when it exists and
 * has a uuid. One read per entry: the uuid comes from the row itself.
 */
export async function queueRow(
  pending: PendingSignals,
  table: SyncTable,
  id: number,
  operation: 'upsert' | 'lock' = 'upsert',
): Promise<void> {
  const row = await getRow(table, id)
  const uuid = row?.uuid
  if (!row || typeof uuid !== 'string' || uuid === '') return
  await queueSyncChange(table, uuid, operation, JSON.stringify(row), pending)
}

/** Queues an upsert of every item of a document that has a uuid. */
export async function queueItemRows(
  pending: PendingSignals,
  table: 'invoice_items' | 'quote_items',
  parentColumn: 'invoice_id' | 'quote_id',
  parentId: number,
  parentUuid: string | null,
): Promise<void> {
  if (!parentUuid) return
  const items = await select<{ id: number; uuid: string | null }>(
    `SELECT id, uuid FROM ${checkedTable(table)} WHERE ${parentColumn} = ?`,
    [parentId],
  )
  for (const item of items) {
    if (!item.uuid) continue
    const payload = await getItemRowJson(table, item.id, parentUuid)
    if (payload) await queueSyncChange(table, item.uuid, 'upsert', payload, pending)
  }
}

/** Queues the delete of a customer, product, invoice or quote: `{id, uuid}`. */
export function queueRowDelete(
  pending: PendingSignals,
  table: 'customers' | 'products' | 'invoices' | 'quotes',
  id: number,
  uuid: string,
): Promise<void> {
  return queueSyncChange(table, uuid, 'delete', JSON.stringify({ id, uuid }), pending)
}

/** Queues the delete of a document item: `{uuid}`. */
export function queueItemDelete(
  pending: PendingSignals,
  table: 'invoice_items' | 'quote_items',
  uuid: string,
): Promise<void> {
  return queueSyncChange(table, uuid, 'delete', JSON.stringify({ uuid }), pending)
}

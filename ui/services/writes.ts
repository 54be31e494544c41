// How the service writes: one write at a time, each inside one transaction.
//
// The SQL plug-in runs a database's statements in arrival order on a single
// connection, so a BEGIN sent through it opens a transaction that every later
// statement joins until COMMIT or ROLLBACK. Two writes interleaving statement
// by statement would therefore share (and commit or roll back) each other's
// work; writes are queued behind one another to keep each transaction whole.
// A write's rows and its outbox entries commit together, and its "db-write"
// signals go out only after the commit. Reads are not queued: they see the
// state of the connection, including a write in progress.
import { execute } from './connection'
import { announceQueued, ensureOutboxTable, PendingSignals, resetOutboxGuard } from './outbox'

let tail: Promise<unknown> = Promise.resolve()

/** Runs `work` after every write queued before it has settled. */
function serialised<T>(work: () => Promise<T>): Promise<T> {
  const run = tail.then(work, work)
  tail = run.catch(() => undefined)
  return run
}

/**
 * Runs `work` as one atomic write: BEGIN IMMEDIATE, the statements, COMMIT;
 * on any failure, the BEGIN's own included, ROLLBACK and the original error,
 * so no failed write leaves a transaction open on the connection. IMMEDIATE
 * takes the write lock up front, so a sync connection writing meanwhile makes
 * SQLite wait (or refuse at once) instead of failing the transaction half-way.
 * `work` must not start another write: it would wait for this one forever.
 */
export function writeTransaction<T>(work: (pending: PendingSignals) => Promise<T>): Promise<T> {
  return serialised(async () => {
    // Created outside the transaction so that a rollback cannot undo it while
    // the page believes the table exists.
    await ensureOutboxTable()
    const pending = new PendingSignals()
    let result: T
    try {
      await begin()
      result = await work(pending)
      await execute('COMMIT')
    } catch (error) {
      // A rollback also undoes an outbox table created inside the write, so
      // the table is ensured afresh on the next write.
      resetOutboxGuard()
      try {
        await execute('ROLLBACK')
      } catch (rollbackError) {
        // Nothing to undo when the BEGIN itself was refused.
        if (!String(rollbackError).includes(NO_TRANSACTION)) console.error('Failed to roll back write:', rollbackError)
      }
      throw error
    }
    announceQueued(pending)
    return result
  })
}

// SQLite's texts for a BEGIN inside a transaction and a ROLLBACK outside one.
const OPEN_TRANSACTION = 'within a transaction'
const NO_TRANSACTION = 'no transaction is active'

/**
 * Opens the write's transaction. Every write of this page ends in COMMIT or
 * ROLLBACK, so a transaction already open on the connection was left by a page
 * that is gone (reloaded in the middle of a write); its half-done work is
 * rolled back and the write begins afresh.
 */
async function begin(): Promise<void> {
  try {
    await execute('BEGIN IMMEDIATE')
  } catch (error) {
    if (!String(error).includes(OPEN_TRANSACTION)) throw error
    console.warn('Rolling back a write left open by an earlier page:', error)
    await execute('ROLLBACK')
    await execute('BEGIN IMMEDIATE')
  }
}

// The SQL plug-in: statements of the page's own SQL on a database the plug-in
// opens by URL ("sqlite:invoice.db"). Only the data-access service and the
// backup's checkpoint, close and load around its file copies use it.
import { callerOf, type Command } from './call'

/** A value bound to a `?` mark. */
export type SqlValue = string | number | null

type Statement = { db: string; query: string; values: SqlValue[] }
/**
 * `arrays`: each row as the list of its values in column order instead of an
 * object; `texts` as well: each such list as its JSON text.
 */
type Query = Statement & { arrays?: boolean; texts?: boolean }

export type SqlCommands = {
  'plugin:sql|load': Command<{ db: string }, string>
  'plugin:sql|execute': Command<Statement, [rowsAffected: number, lastInsertId: number]>
  'plugin:sql|select': Command<Query, Record<string, unknown>[] | unknown[][] | string[]>
  'plugin:sql|close': Command<{ db?: string }, boolean>
}

const call = callerOf<SqlCommands>()

/** Opens (and migrates) the database; answers its handle, the same URL. */
export const load = (db: string) => call('plugin:sql|load', { db })
/** Answers [rows affected, last inserted row id]. */
export const execute = (db: string, query: string, values: SqlValue[] = []) =>
  call('plugin:sql|execute', { db, query, values })
/** Answers the rows, keyed by column name in result order. */
export const select = <T = Record<string, unknown>>(db: string, query: string, values: SqlValue[] = []) =>
  call('plugin:sql|select', { db, query, values }) as Promise<T[]>
/** Answers each row as the JSON text of the list of its values, in result-column order. */
export const selectArrayTexts = (db: string, query: string, values: SqlValue[] = []) =>
  call('plugin:sql|select', { db, query, values, arrays: true, texts: true }) as Promise<string[]>
/** Closes one database (or all) so its write-ahead file is folded in; statements fail until the next load. */
export const close = (db?: string) => call('plugin:sql|close', db === undefined ? {} : { db })

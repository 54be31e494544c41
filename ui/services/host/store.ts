// The key-value store plug-in: JSON files in the application data directory,
// opened by relative path and then addressed by the resource id it answers.
import { callerOf, type Command } from './call'

export interface StoreLoadOptions {
  /** true, false or a delay in milliseconds; the plug-in's default is on. */
  autoSave?: boolean | number
  defaults?: Record<string, unknown>
}

type Rid = { rid: number }

export type StoreCommands = {
  'plugin:store|load': Command<{ path: string; options?: StoreLoadOptions }, number>
  'plugin:store|get': Command<Rid & { key: string }, [value: unknown, exists: boolean]>
  'plugin:store|set': Command<Rid & { key: string; value: unknown }, null>
  'plugin:store|delete': Command<Rid & { key: string }, boolean>
  'plugin:store|save': Command<Rid, null>
}

const call = callerOf<StoreCommands>()

/** Opens (or reuses) the store file; answers its resource id. */
export const load = (path: string, options?: StoreLoadOptions) =>
  call('plugin:store|load', options === undefined ? { path } : { path, options })
/** Answers [value, whether the key is set]. */
export const get = (rid: number, key: string) => call('plugin:store|get', { rid, key })
export const set = (rid: number, key: string, value: unknown) => call('plugin:store|set', { rid, key, value })
/** Removes the key; answers whether it was set. */
export const remove = (rid: number, key: string) => call('plugin:store|delete', { rid, key })
/** Writes the file now (automatic saving otherwise writes it after each change). */
export const save = (rid: number) => call('plugin:store|save', { rid })

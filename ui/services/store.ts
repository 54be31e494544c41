// The host's key-value store plug-in (JSON files in the application data
// directory), as the interface's settings use it.
import { store } from './host'

export interface KeyValueStore {
  /** The stored value, or undefined when the key is not set. */
  get<T = unknown>(key: string): Promise<T | undefined>
  /** Sets the key; the plug-in saves the file itself (automatic saving is on). */
  set(key: string, value: unknown): Promise<void>
}

/**
 * Opens (or reuses) the store file `path`, e.g. "settings.json". The plug-in
 * opens a file with automatic saving on and no default entries unless told
 * otherwise, which is how every store of the interface wants it.
 */
export async function loadStore(path: string): Promise<KeyValueStore> {
  const rid = await store.load(path)
  return {
    async get<T>(key: string): Promise<T | undefined> {
      const [value, exists] = await store.get(rid, key)
      return exists ? (value as T) : undefined
    },
    async set(key: string, value: unknown): Promise<void> {
      await store.set(rid, key, value)
    },
  }
}

// The secret-vault plug-in: encrypted snapshot files holding named clients,
// each with a store of byte records. A file is opened with its password
// (which the host hashes into the file's key) and addressed by its path.
import { callerOf, type Command } from './call'

type File = { path: string }
type Client = File & { client: string }

export type SecretVaultCommands = {
  'plugin:vault|initialize': Command<File & { password: string }, null>
  'plugin:vault|load_client': Command<Client, null>
  'plugin:vault|create_client': Command<Client, null>
  'plugin:vault|save_store_record': Command<Client & { key: string; value: number[] }, null>
  'plugin:vault|get_store_record': Command<Client & { key: string }, number[] | null>
  'plugin:vault|save': Command<File, null>
}

const call = callerOf<SecretVaultCommands>()

/** Opens the file with its password; a missing file opens empty. */
export const initialize = (path: string, password: string) => call('plugin:vault|initialize', { path, password })
export const loadClient = (path: string, client: string) => call('plugin:vault|load_client', { path, client })
export const createClient = (path: string, client: string) => call('plugin:vault|create_client', { path, client })
export const saveStoreRecord = (path: string, client: string, key: string, value: number[]) =>
  call('plugin:vault|save_store_record', { path, client, key, value })
/** The record's bytes, or null when it is not set. */
export const getStoreRecord = (path: string, client: string, key: string) =>
  call('plugin:vault|get_store_record', { path, client, key })
/** Writes the opened snapshot to its file. */
export const save = (path: string) => call('plugin:vault|save', { path })

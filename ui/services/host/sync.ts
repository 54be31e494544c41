// The host's device-sync commands and their answer records (snake_case, as the
// host writes them): configuration, pairing, the NATS connection, the sync
// pass and the snapshot export and import that backups carry.
import { callerOf, type Command, type NoArgs } from './call'

/** NATS credentials, tagged by `type`. */
export type NatsAuth =
  | { type: 'user_pass'; username: string; password: string }
  | { type: 'token'; token: string }
  | { type: 'n_key'; seed: string }

export interface PairingCodeInfo {
  pairing_code: string
  /** Six digits. */
  short_code: string
}

export type SyncStatus = 'disabled' | 'disconnected' | 'connecting' | 'connected' | 'syncing' | 'error'

export interface SyncStatusInfo {
  status: SyncStatus
  /** Entries waiting in the change outbox. */
  pending: number
  configured: boolean
}

export interface SyncResult {
  sent: number
  received: number
  conflicts: number
  errors: string[]
}

export interface SnapshotImportCounts {
  total_entities: number
  users: number
  customers: number
  appointments: number
  invoices: number
  invoice_items: number
  quotes: number
  quote_items: number
  products: number
  company_info: number
}

export interface PairedDevice {
  device_id: string
  device_name: string | null
  is_self: boolean
  last_seen_at: string | null
}

export type SyncCommands = {
  get_device_id: Command<NoArgs, string>
  sync_config_exists: Command<NoArgs, boolean>
  sync_load_config: Command<NoArgs, boolean>
  sync_save_config: Command<NoArgs, null>
  sync_generate_qr: Command<NoArgs, string>
  sync_get_paired_devices: Command<NoArgs, PairedDevice[]>
  sync_setup_primary: Command<{ serverUrl: string; auth: NatsAuth; deviceName: string | null }, PairingCodeInfo>
  sync_join_with_code: Command<{ pairingCode: string; deviceName: string | null }, null>
  sync_connect: Command<NoArgs, null>
  sync_disconnect: Command<NoArgs, null>
  sync_disable: Command<NoArgs, null>
  sync_status: Command<NoArgs, SyncStatusInfo>
  sync_now: Command<NoArgs, SyncResult>
  sync_export_snapshot: Command<NoArgs, string>
  sync_import_snapshot: Command<{ snapshot: string }, SnapshotImportCounts>
}

const call = callerOf<SyncCommands>()

/** This run's device id (16 hexadecimal characters, new every run). */
export const getDeviceId = () => call('get_device_id')
/** Whether "sync-config.enc" exists. */
export const syncConfigExists = () => call('sync_config_exists')
/** Reads and decrypts "sync-config.enc" into the host's slot; false when there is none. */
export const syncLoadConfig = () => call('sync_load_config')
/** Writes the slot's configuration, encrypted under the current key, to "sync-config.enc". */
export const syncSaveConfig = () => call('sync_save_config')
/** A pairing code for the current configuration, valid for 300 seconds. */
export const syncGenerateQr = () => call('sync_generate_qr')
export const syncGetPairedDevices = () => call('sync_get_paired_devices')
export const syncSetupPrimary = (serverUrl: string, auth: NatsAuth, deviceName: string | null = null) =>
  call('sync_setup_primary', { serverUrl, auth, deviceName })
export const syncJoinWithCode = (pairingCode: string, deviceName: string | null = null) =>
  call('sync_join_with_code', { pairingCode, deviceName })
export const syncConnect = () => call('sync_connect')
export const syncDisconnect = () => call('sync_disconnect')
/** Disconnects, forgets the configuration and deletes its file. */
export const syncDisable = () => call('sync_disable')
export const syncStatus = () => call('sync_status')
/** One push-and-pull pass. */
export const syncNow = () => call('sync_now')
/** The snapshot text of the nine synchronised tables. */
export const syncExportSnapshot = () => call('sync_export_snapshot')
export const syncImportSnapshot = (snapshot: string) => call('sync_import_snapshot', { snapshot })

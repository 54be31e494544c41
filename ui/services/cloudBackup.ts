// The backup service: the cloud-storage folders found on this machine, the
// backup configuration in "cloud-backup.json", and the push and pull of the
// backup folder "PembrixInvoice" (snapshot text, database copy, "meta.json").
// The provider's own client carries the folder to its service; nothing here
// talks to a cloud service. Every push, pull, export and import answers a
// `BackupResult` and never throws.
import { app, cloud, dialog, fs, sql, store, sync } from './host'
import { DB_URL, nowIso } from './connection'

export type ProviderId = 'icloud' | 'dropbox' | 'onedrive' | 'googledrive' | 'custom'
export type SystemName = 'win32' | 'darwin' | 'ios' | 'android' | 'linux'
export type BackupDirection = 'push' | 'pull'

export interface CloudBackupConfig {
  enabled: boolean
  provider: ProviderId | null
  /** The folder the user picked, as the folder dialog answered it (provider "custom" only). */
  customPath: string | null
  autoBackup: boolean
  /** The last successful push, pull, export or import on this device (ISO 8601 UTC). */
  lastBackupAt: string | null
  lastBackupDirection: BackupDirection | null
}

export const defaultBackupConfig: Readonly<CloudBackupConfig> = Object.freeze({
  enabled: false,
  provider: null,
  customPath: null,
  autoBackup: true,
  lastBackupAt: null,
  lastBackupDirection: null,
})

/** The content of "meta.json", keys in this order. */
export interface BackupMeta {
  deviceId: string
  lastBackupAt: string
  schemaVersion: number
  appVersion: string
}

/** The version of the backup folder's layout written into "meta.json". */
export const backupSchemaVersion = 1

export interface ProviderStatus {
  id: ProviderId
  displayNameKey: string
  /** The backup folder inside the provider's folder, when it can be named. */
  targetPath: string | null
  /** The provider's folder exists. */
  available: boolean
  /** The provider is offered on this system. */
  supported: boolean
}

export interface CloudProvider {
  id: ProviderId
  displayNameKey: string
  detect(): Promise<ProviderStatus>
}

export interface BackupResult {
  success: boolean
  error?: string
}

export const BACKUP_FOLDER = 'PembrixInvoice'
const SNAPSHOT_FILE = 'invoice.qvxbackup'
const DATABASE_FILE = 'invoice.db'
const META_FILE = 'meta.json'
const STORE_FILE = 'cloud-backup.json'
const CONFIG_KEY = 'config'

/**
 * The automatic backup's refusal on an installation that has never pushed
 * or pulled: its first push would lay a nearly empty database over a backup
 * that another installation (or this one, before a reinstall) left there.
 */
export const FOREIGN_BACKUP_ERROR =
  'The backup folder already holds a backup: back up or restore by hand once before automatic backups start'

// ---- system and paths ----

let cachedOs: SystemName | null = null

/** The system from the web view's own description, lower-cased. */
export function detectOsFromUserAgent(): SystemName {
  const agent = (globalThis.navigator?.userAgent ?? '').toLowerCase()
  const platform = (globalThis.navigator?.platform ?? '').toLowerCase()
  if (/iphone|ipad|ipod/.test(agent)) return 'ios'
  if (agent.includes('android')) return 'android'
  if (platform.includes('mac') || platform.includes('darwin')) return 'darwin'
  if (platform.includes('win')) return 'win32'
  return 'linux'
}

const HOST_SYSTEMS: Record<string, SystemName> = { ios: 'ios', android: 'android', macos: 'darwin', windows: 'win32' }

/** The host's system, asked once per page; the web view's guess when the host cannot say. */
export async function resolveTargetOs(): Promise<SystemName> {
  if (cachedOs) return cachedOs
  try {
    cachedOs = HOST_SYSTEMS[await cloud.cloudTargetOs()] ?? 'linux'
  } catch {
    cachedOs = detectOsFromUserAgent()
  }
  return cachedOs
}

export function currentOs(): SystemName {
  return cachedOs ?? detectOsFromUserAgent()
}

export function isIos(): boolean {
  return currentOs() === 'ios'
}

/** Forgets the page's cached system and store (tests only: a fresh page). */
export function resetBackupService(): void {
  cachedOs = null
  backupStore = null
}

const join = (...parts: string[]) => parts.join('/')

// ---- providers ----

function status(id: ProviderId, supported: boolean): ProviderStatus {
  return { id, displayNameKey: `cloud_backup.providers.${id}`, targetPath: null, available: false, supported }
}

/** Runs a detection; a failing step leaves the provider at its default status. */
async function detectWith(fallback: ProviderStatus, probe: () => Promise<ProviderStatus>): Promise<ProviderStatus> {
  try {
    return await probe()
  } catch {
    return fallback
  }
}

/** A provider whose folder lies at a fixed place below the home directory. */
function homeFolderProvider(id: ProviderId, folder: string, supportedOn: (os: SystemName) => boolean): CloudProvider {
  return {
    id,
    displayNameKey: `cloud_backup.providers.${id}`,
    async detect() {
      const fallback = status(id, supportedOn(currentOs()))
      if (!fallback.supported) return fallback
      return detectWith(fallback, async () => {
        const providerFolder = join(await app.resolveDirectory('home'), folder)
        const targetPath = join(providerFolder, BACKUP_FOLDER)
        return { ...fallback, targetPath, available: await fs.exists(providerFolder) }
      })
    },
  }
}

export const icloudProvider: CloudProvider = {
  id: 'icloud',
  displayNameKey: 'cloud_backup.providers.icloud',
  async detect() {
    const os = currentOs()
    const fallback = status('icloud', false)
    if (os === 'ios') {
      return detectWith({ ...fallback, supported: true }, async () => {
        const path = await cloud.cloudIosIcloudPath()
        return { ...fallback, supported: true, targetPath: path, available: path !== null }
      })
    }
    if (os === 'darwin') {
      return detectWith({ ...fallback, supported: true }, async () => {
        const folder = join(await app.resolveDirectory('home'), 'Library/Mobile Documents/com~apple~CloudDocs')
        return { ...fallback, supported: true, targetPath: join(folder, BACKUP_FOLDER), available: await fs.exists(folder) }
      })
    }
    return fallback
  },
}

const onWindowsOrMac = (os: SystemName) => os === 'win32' || os === 'darwin'

export const dropboxProvider = homeFolderProvider('dropbox', 'Dropbox', () => true)
export const oneDriveProvider = homeFolderProvider('onedrive', 'OneDrive', onWindowsOrMac)

const windowsGoogleDrive = homeFolderProvider('googledrive', 'Google Drive', onWindowsOrMac)

export const googleDriveProvider: CloudProvider = {
  id: 'googledrive',
  displayNameKey: 'cloud_backup.providers.googledrive',
  async detect() {
    if (currentOs() !== 'darwin') return windowsGoogleDrive.detect()
    const fallback = status('googledrive', true)
    return detectWith(fallback, async () => {
      const storage = join(await app.resolveDirectory('home'), 'Library/CloudStorage')
      if (!(await fs.exists(storage))) return fallback
      const entry = (await fs.readDir(storage)).find((e) => e.name.startsWith('GoogleDrive'))
      if (!entry) return fallback
      const drive = join(storage, entry.name, 'My Drive')
      return { ...fallback, targetPath: join(drive, BACKUP_FOLDER), available: await fs.exists(drive) }
    })
  },
}

/** The providers in the order of display. */
export const cloudProviders: readonly CloudProvider[] = [icloudProvider, dropboxProvider, oneDriveProvider, googleDriveProvider]

/** Every provider's status on this system, in table order; never fails. */
export async function detectProviders(): Promise<ProviderStatus[]> {
  await resolveTargetOs()
  return Promise.all(cloudProviders.map((p) => p.detect()))
}

/** The backup folder the configuration names, or null when there is none. */
export async function resolveBackupFolder(config: CloudBackupConfig): Promise<string | null> {
  if (!config.enabled || !config.provider) return null
  if (config.provider === 'custom') return config.customPath ? join(config.customPath, BACKUP_FOLDER) : null
  const provider = cloudProviders.find((p) => p.id === config.provider)
  if (!provider) return null
  await resolveTargetOs()
  // A provider whose folder is missing still names it: a push creates it.
  return (await provider.detect()).targetPath
}

/** The folder the user picks for the choice "custom", or null when the dialog is dismissed. */
export async function pickBackupFolder(): Promise<string | null> {
  const chosen: unknown = await dialog.open({ directory: true })
  return typeof chosen === 'string' && chosen !== '' ? chosen : null
}

// ---- configuration ----

let backupStore: Promise<number> | null = null

/** The store file "cloud-backup.json", opened once per page. */
function getBackupStore(): Promise<number> {
  if (!backupStore) {
    const opening = store.load(STORE_FILE, { autoSave: true })
    backupStore = opening
    opening.catch(() => {
      if (backupStore === opening) backupStore = null
    })
  }
  return backupStore
}

/** The stored configuration laid field by field over the defaults. */
export async function loadBackupConfig(): Promise<CloudBackupConfig> {
  const rid = await getBackupStore()
  const [value, exists] = await store.get(rid, CONFIG_KEY)
  const stored = exists && value !== null && typeof value === 'object' ? (value as Partial<CloudBackupConfig>) : {}
  return { ...defaultBackupConfig, ...stored }
}

/** Stores the whole configuration and writes the store file at once. */
export async function saveBackupConfig(config: CloudBackupConfig): Promise<void> {
  const rid = await getBackupStore()
  await store.set(rid, CONFIG_KEY, config)
  await store.save(rid)
}

/**
 * Records a successful operation on the configuration as stored now, so a
 * change the user saved while it ran (backup disabled, automatic backup off)
 * stays in force.
 */
async function recordOutcome(at: string, direction: BackupDirection): Promise<void> {
  const stored = await loadBackupConfig()
  await saveBackupConfig({ ...stored, lastBackupAt: at, lastBackupDirection: direction })
}

// ---- backup folder files ----

async function ensureBackupFolder(folder: string): Promise<void> {
  await cloud.cloudMkdir(folder)
}

async function readBackupMeta(folder: string): Promise<BackupMeta | null> {
  const path = join(folder, META_FILE)
  try {
    if (!(await cloud.cloudPathExists(path))) return null
    const parsed: unknown = JSON.parse(await cloud.cloudReadTextFile(path))
    return parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as BackupMeta) : null
  } catch {
    return null
  }
}

async function writeBackupMeta(folder: string, meta: BackupMeta): Promise<void> {
  await cloud.cloudWriteTextFile(join(folder, META_FILE), JSON.stringify(meta, null, 2))
}

async function getAppVersion(): Promise<string> {
  try {
    return await app.version()
  } catch {
    return 'unknown'
  }
}

/** "meta.json" of the configured backup folder, or null when there is none or it is not JSON. */
export async function readRemoteMeta(config: CloudBackupConfig): Promise<BackupMeta | null> {
  const folder = await resolveBackupFolder(config)
  return folder ? readBackupMeta(folder) : null
}

// ---- push and pull ----

/** A failure's text: the host's rejection text, or the error's own message. */
export function failureText(error: unknown): string {
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message
  return String(error)
}

const failure = (error: string): BackupResult => ({ success: false, error })

async function configuredFolder(config: CloudBackupConfig): Promise<string | BackupResult> {
  if (!config.enabled || !config.provider) return failure('Backup not configured')
  return (await resolveBackupFolder(config)) ?? failure('Could not resolve target folder')
}

export interface PushOptions {
  /** Pushed by the automatic backup rather than by the user. */
  automatic?: boolean
}

/**
 * Writes the snapshot text, a consistent copy of the database and
 * "meta.json" into the backup folder, then records the push. Each file is
 * replaced whole, so a push cut short leaves each file as it was or new.
 */
export async function pushBackup(config: CloudBackupConfig, options: PushOptions = {}): Promise<BackupResult> {
  try {
    const folder = await configuredFolder(config)
    if (typeof folder !== 'string') return folder
    if (options.automatic && config.lastBackupAt === null && (await cloud.cloudPathExists(join(folder, META_FILE)))) {
      return failure(FOREIGN_BACKUP_ERROR)
    }
    await ensureBackupFolder(folder)
    await cloud.cloudWriteTextFile(join(folder, SNAPSHOT_FILE), await sync.syncExportSnapshot())
    // Taken by SQLite on a connection of its own, the copy holds every
    // committed change, also those still in the write-ahead file.
    const dataDir = await app.resolveDirectory('appData')
    await cloud.cloudCopyDatabase(join(dataDir, DATABASE_FILE), join(folder, DATABASE_FILE))
    const deviceId = await sync.getDeviceId()
    const meta: BackupMeta = {
      deviceId,
      lastBackupAt: nowIso(),
      schemaVersion: backupSchemaVersion,
      appVersion: await getAppVersion(),
    }
    await writeBackupMeta(folder, meta)
    await recordOutcome(meta.lastBackupAt, 'push')
    return { success: true }
  } catch (error) {
    return failure(failureText(error))
  }
}

/**
 * Replaces the local database with the backup folder's copy. The host checks
 * the copy before anything is closed; the SQL plug-in's connection is closed
 * only around the swap and always loaded again, so the program keeps a
 * database whatever fails.
 */
export async function pullBackup(config: CloudBackupConfig): Promise<BackupResult> {
  try {
    const folder = await configuredFolder(config)
    if (typeof folder !== 'string') return folder
    const source = join(folder, DATABASE_FILE)
    if (!(await cloud.cloudPathExists(source))) return failure(`Cloud database not found at ${source}. Push first.`)
    await cloud.cloudStageRestore(source)
    await sql.close(DB_URL)
    try {
      await cloud.cloudFinishRestore()
    } finally {
      await sql.load(DB_URL)
    }
    await recordOutcome(nowIso(), 'pull')
    return { success: true }
  } catch (error) {
    return failure(failureText(error))
  }
}

/** On iOS: the snapshot text into the documents folder, then the save dialog. */
export async function exportSnapshotToFile(_config: CloudBackupConfig): Promise<BackupResult> {
  try {
    const snapshot = await sync.syncExportSnapshot()
    await cloud.cloudWriteTextFile(join(await app.resolveDirectory('document'), SNAPSHOT_FILE), snapshot)
    const chosen = await dialog.save({ defaultPath: SNAPSHOT_FILE })
    if (!chosen) return failure('Cancelled')
    await recordOutcome(nowIso(), 'push')
    return { success: true }
  } catch (error) {
    return failure(failureText(error))
  }
}

/** On iOS: a snapshot file chosen in the open dialog, imported into the database. */
export async function importSnapshotFromFile(_config: CloudBackupConfig): Promise<BackupResult> {
  try {
    const chosen: unknown = await dialog.open({ directory: false })
    if (typeof chosen !== 'string') return failure('Cancelled')
    const path = chosen.startsWith('file://') ? decodeURIComponent(chosen.slice('file://'.length)) : chosen
    await sync.syncImportSnapshot(await cloud.cloudReadTextFile(path))
    await recordOutcome(nowIso(), 'pull')
    return { success: true }
  } catch (error) {
    return failure(failureText(error))
  }
}

// The backup state of the whole interface, held once: the configuration in
// memory, the detected providers, the backup folder and its "meta.json", the
// running push or pull, and the automatic backup that pushes after data
// changes (10 s of quiet, at the latest 120 s after the first change of a
// series; a change made while a push runs starts a series when it ends).
// Push and pull never overlap: the running one refuses the other.
import { computed, ref, shallowRef } from 'vue'
import { onDbWrite, onLocalWrite } from '../services/dbWriteBus'
import { refuseWrites } from '../services/connection'
import { now } from '../utils/clock'
import {
  defaultBackupConfig,
  detectProviders,
  exportSnapshotToFile,
  failureText,
  importSnapshotFromFile,
  isIos,
  loadBackupConfig,
  pickBackupFolder,
  pullBackup,
  pushBackup,
  readRemoteMeta,
  resolveBackupFolder,
  saveBackupConfig,
  type BackupMeta,
  type BackupResult,
  type CloudBackupConfig,
  type ProviderId,
  type ProviderStatus,
} from '../services/cloudBackup'

/** Quiet time after the last change before the automatic push. */
export const autoBackupDebounceMs = 10000
/** The latest automatic push after the first change of a series: 2 × 60000 ms. */
export const autoBackupMaxWaitMs = 2 * 60000

/**
 * Why writes stop after a restore: the screens still hold ids and values of
 * the replaced data, and a save from them would land in the restored
 * database and travel with the next push over the only backup.
 */
export const RESTORED_WRITE_REFUSAL = 'The database was restored from a backup: restart the program before making changes'

const config = ref<CloudBackupConfig>({ ...defaultBackupConfig })
const providers = shallowRef<ProviderStatus[]>([])
const cloudMeta = shallowRef<BackupMeta | null>(null)
const targetFolder = ref<string | null>(null)
const isLoading = ref(false)
const isPushing = ref(false)
const isPulling = ref(false)

const isConfigured = computed(
  () => config.value.enabled && config.value.provider !== null && (config.value.provider !== 'custom' || !!config.value.customPath),
)
/**
 * The automatic backup holds back: this installation has never pushed or
 * pulled, and the folder already holds a backup it did not write.
 */
const awaitsFirstBackupByHand = computed(() => config.value.lastBackupAt === null && cloudMeta.value !== null)

let quietTimer: ReturnType<typeof setTimeout> | null = null
let latestTimer: ReturnType<typeof setTimeout> | null = null
let unsubscribe: (() => void) | null = null
/**
 * A change arrived while a push ran. It may have come after the push took its
 * copy, and nothing else would ever push it: a new series starts once the
 * push ends.
 */
let changedDuringPush = false

function clearAutoBackupTimers(): void {
  if (quietTimer !== null) clearTimeout(quietTimer)
  if (latestTimer !== null) clearTimeout(latestTimer)
  quietTimer = null
  latestTimer = null
}

async function refreshBackupTarget(): Promise<void> {
  targetFolder.value = await resolveBackupFolder(config.value)
  cloudMeta.value = await readRemoteMeta(config.value)
}

async function loadConfig(): Promise<void> {
  isLoading.value = true
  try {
    config.value = await loadBackupConfig()
    providers.value = await detectProviders()
    await refreshBackupTarget()
  } finally {
    isLoading.value = false
  }
}

async function setProvider(id: ProviderId, folder?: string): Promise<void> {
  config.value = {
    ...config.value,
    enabled: true,
    provider: id,
    customPath: id === 'custom' ? (folder ?? null) : null,
  }
  await saveBackupConfig(config.value)
  await refreshBackupTarget()
}

async function setAutoBackup(on: boolean): Promise<void> {
  config.value = { ...config.value, autoBackup: on }
  await saveBackupConfig(config.value)
}

async function disable(): Promise<void> {
  clearAutoBackupTimers()
  config.value = { ...config.value, enabled: false, provider: null, customPath: null }
  await saveBackupConfig(config.value)
  await refreshBackupTarget()
}

/** Runs one push or pull with its flag set, then reads the stored outcome back. */
async function runExclusive(flag: typeof isPushing, operation: () => Promise<BackupResult>): Promise<BackupResult> {
  flag.value = true
  try {
    const result = await operation()
    config.value = await loadBackupConfig()
    await refreshBackupTarget()
    return result
  } finally {
    flag.value = false
  }
}

function busyRefusal(): BackupResult | null {
  if (isPushing.value) return { success: false, error: 'Already pushing' }
  if (isPulling.value) return { success: false, error: 'Already pulling' }
  return null
}

async function runPush(automatic: boolean): Promise<BackupResult> {
  const busy = busyRefusal()
  if (busy) return busy
  changedDuringPush = false
  try {
    return await runExclusive(isPushing, () =>
      isIos() ? exportSnapshotToFile(config.value) : pushBackup(config.value, { automatic }),
    )
  } finally {
    if (changedDuringPush) {
      changedDuringPush = false
      if (unsubscribe !== null) onChange()
    }
  }
}

function push(): Promise<BackupResult> {
  return runPush(false)
}

async function pull(): Promise<BackupResult> {
  if (isPulling.value) return { success: false, error: 'Already pulling' }
  if (isPushing.value) return { success: false, error: 'Already pushing' }
  const fromFolder = !isIos()
  const result = await runExclusive(isPulling, () =>
    fromFolder ? pullBackup(config.value) : importSnapshotFromFile(config.value),
  )
  if (result.success && fromFolder) {
    // The database under the screens has been replaced: nothing of their
    // state may be written or pushed until the program starts afresh.
    stopAutoBackupWatcher()
    refuseWrites(RESTORED_WRITE_REFUSAL)
  }
  return result
}

async function autoPush(): Promise<void> {
  clearAutoBackupTimers()
  try {
    const result = await runPush(true)
    if (!result.success) console.error('[cloud-backup] auto-push failed:', result.error)
  } catch (error) {
    console.error('[cloud-backup] auto-push failed:', failureText(error))
  }
}

function onChange(): void {
  if (!config.value.enabled || !config.value.autoBackup) return
  if (isPushing.value) {
    changedDuringPush = true
    return
  }
  if (quietTimer !== null) clearTimeout(quietTimer)
  quietTimer = setTimeout(() => void autoPush(), autoBackupDebounceMs)
  if (latestTimer === null) latestTimer = setTimeout(() => void autoPush(), autoBackupMaxWaitMs)
}

function stopAutoBackupWatcher(): void {
  clearAutoBackupTimers()
  changedDuringPush = false
  unsubscribe?.()
  unsubscribe = null
}

function startAutoBackupWatcher(): () => void {
  if (unsubscribe === null && !isIos()) {
    // A template change queues nothing for device sync, yet the backup holds it.
    const stops = [onDbWrite(onChange), onLocalWrite(onChange)]
    unsubscribe = () => stops.forEach((stop) => stop())
  }
  return stopAutoBackupWatcher
}

/** Back to the state of a fresh page (tests only). */
export function resetCloudBackupState(): void {
  stopAutoBackupWatcher()
  config.value = { ...defaultBackupConfig }
  providers.value = []
  cloudMeta.value = null
  targetFolder.value = null
  isLoading.value = false
  isPushing.value = false
  isPulling.value = false
}

export function useCloudBackup() {
  return {
    config,
    providers,
    cloudMeta,
    targetFolder,
    isLoading,
    isPushing,
    isPulling,
    isConfigured,
    awaitsFirstBackupByHand,
    loadConfig,
    setProvider,
    pickCustomFolder: pickBackupFolder,
    setAutoBackup,
    disable,
    push,
    pull,
    startAutoBackupWatcher,
    stopAutoBackupWatcher,
    /** Whether the program runs on iOS, where a backup is a snapshot file. */
    isIos,
    /** The clock the last-backup wording counts from. */
    now,
  }
}

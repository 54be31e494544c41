import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { emitDbWrite, emitLocalWrite } from '../services/dbWriteBus'
import { allowWrites, execute } from '../services/connection'
import { defaultBackupConfig, FOREIGN_BACKUP_ERROR, resetBackupService } from '../services/cloudBackup'
import { installBackupHost, type BackupHost } from '../test/backupHost'
import { RESTORED_WRITE_REFUSAL, resetCloudBackupState, useCloudBackup } from './useCloudBackup'

const FOLDER = '/tmp/cloud/PembrixInvoice'
const configured = { ...defaultBackupConfig, enabled: true, provider: 'custom', customPath: '/tmp/cloud', lastBackupAt: '2026-03-01T09:00:00.000Z' }

let host: BackupHost
let backup: ReturnType<typeof useCloudBackup>

/** Host answers that stay pending until released, to hold a push or pull mid-way. */
function gate() {
  let open!: () => void
  const opened = new Promise<void>((resolve) => (open = resolve))
  return { open, answer: <T>(value: T) => () => opened.then(() => value) }
}

const pushes = () => host.commands().filter((c) => c === 'sync_export_snapshot').length

async function start(stored: object = configured, overrides = {}) {
  host = installBackupHost('linux', overrides)
  host.stored.config = stored
  backup = useCloudBackup()
  await backup.loadConfig()
  backup.startAutoBackupWatcher()
}

beforeEach(() => {
  vi.useFakeTimers()
  resetBackupService()
  resetCloudBackupState()
})
afterEach(() => {
  resetCloudBackupState()
  allowWrites()
  host?.restore()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('automatic backup timers', () => {
  it('one change pushes once, 10 s later', async () => {
    await start()
    emitDbWrite()
    await vi.advanceTimersByTimeAsync(9999)
    expect(pushes()).toBe(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(pushes()).toBe(1)
    await vi.advanceTimersByTimeAsync(200000)
    expect(pushes()).toBe(1)
    expect(host.files.has(`${FOLDER}/meta.json`)).toBe(true)
  })

  it('a template change, which device sync does not carry, pushes once, 10 s later', async () => {
    await start()
    emitLocalWrite()
    await vi.advanceTimersByTimeAsync(9999)
    expect(pushes()).toBe(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(pushes()).toBe(1)
    backup.stopAutoBackupWatcher()
    emitLocalWrite()
    await vi.advanceTimersByTimeAsync(200000)
    expect(pushes()).toBe(1)
  })

  it('a change every 5 s pushes 120 s after the first, and later changes start a new series', async () => {
    await start()
    for (let t = 0; t < 125000; t += 5000) {
      if (t < 120000) emitDbWrite()
      await vi.advanceTimersByTimeAsync(5000)
      if (t + 5000 < 120000) expect(pushes()).toBe(0)
    }
    expect(pushes()).toBe(1)
    emitDbWrite()
    await vi.advanceTimersByTimeAsync(10000)
    expect(pushes()).toBe(2)
  })

  it('a change while a push runs starts no timer then, and a series of its own once the push ends', async () => {
    const held = gate()
    await start(configured, { cloud_copy_database: held.answer(null) })
    emitDbWrite()
    await vi.advanceTimersByTimeAsync(10000)
    expect(backup.isPushing.value).toBe(true)
    // Made after the push took its snapshot: only a later push carries it.
    emitDbWrite()
    await vi.advanceTimersByTimeAsync(200000)
    expect(pushes()).toBe(1)
    held.open()
    await vi.advanceTimersByTimeAsync(0)
    expect(backup.isPushing.value).toBe(false)
    await vi.advanceTimersByTimeAsync(9999)
    expect(pushes()).toBe(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(pushes()).toBe(2)
    await vi.advanceTimersByTimeAsync(200000)
    expect(pushes()).toBe(2)
  })

  it.each([
    ['backup disabled', { ...configured, enabled: false }],
    ['automatic backup off', { ...configured, autoBackup: false }],
  ])('%s: a change starts no timer', async (_name, stored) => {
    await start(stored)
    emitDbWrite()
    await vi.advanceTimersByTimeAsync(200000)
    expect(pushes()).toBe(0)
  })

  it('subscribes once however often it is started, and not at all after it is stopped', async () => {
    await start()
    backup.startAutoBackupWatcher()
    emitDbWrite()
    await vi.advanceTimersByTimeAsync(10000)
    expect(pushes()).toBe(1)
    backup.stopAutoBackupWatcher()
    emitDbWrite()
    await vi.advanceTimersByTimeAsync(200000)
    expect(pushes()).toBe(1)
  })

  it('disabling clears a waiting series; switching automatic backup off lets the due push run once', async () => {
    await start()
    emitDbWrite()
    await backup.disable()
    await vi.advanceTimersByTimeAsync(200000)
    expect(pushes()).toBe(0)
    expect(host.stored.config).toMatchObject({ enabled: false, provider: null, lastBackupAt: configured.lastBackupAt })

    await backup.setProvider('custom', '/tmp/cloud')
    emitDbWrite()
    await backup.setAutoBackup(false)
    await vi.advanceTimersByTimeAsync(10000)
    expect(pushes()).toBe(1)
    emitDbWrite()
    await vi.advanceTimersByTimeAsync(200000)
    expect(pushes()).toBe(1)
  })

  it('a failed automatic push is logged and not retried', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {})
    await start(configured, { sync_export_snapshot: new Error('Failed to connect to database: unable to open') })
    emitDbWrite()
    await vi.advanceTimersByTimeAsync(200000)
    expect(logged).toHaveBeenCalledWith('[cloud-backup] auto-push failed:', 'Failed to connect to database: unable to open')
    expect(pushes()).toBe(1)
    expect(host.stored.config).toMatchObject({ lastBackupAt: configured.lastBackupAt })
  })

  it('never pushed or pulled here, a folder holding a backup holds the automatic backup back', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {})
    host = installBackupHost()
    host.files.set(`${FOLDER}/meta.json`, '{"deviceId":"fedcba9876543210","appVersion":"0.1.7"}')
    host.stored.config = { ...configured, lastBackupAt: null }
    backup = useCloudBackup()
    await backup.loadConfig()
    backup.startAutoBackupWatcher()
    expect(backup.awaitsFirstBackupByHand.value).toBe(true)
    emitDbWrite()
    await vi.advanceTimersByTimeAsync(10000)
    expect(logged).toHaveBeenCalledWith('[cloud-backup] auto-push failed:', FOREIGN_BACKUP_ERROR)
    expect(pushes()).toBe(0)
    expect(await backup.push()).toEqual({ success: true })
    expect(backup.awaitsFirstBackupByHand.value).toBe(false)
  })
})

describe('push and pull keep apart', () => {
  it.each([
    ['a push while a pull runs', 'pull', 'push', 'Already pulling'],
    ['a pull while a push runs', 'push', 'pull', 'Already pushing'],
    ['a second push', 'push', 'push', 'Already pushing'],
    ['a second pull', 'pull', 'pull', 'Already pulling'],
  ] as const)('%s is refused', async (_name, first, second, error) => {
    const held = gate()
    await start(configured, { sync_export_snapshot: held.answer('H4sI'), 'plugin:sql|close': held.answer(true) })
    host.files.set(`${FOLDER}/invoice.db`, 'backed up db')
    const running = backup[first]()
    await vi.advanceTimersByTimeAsync(0)
    expect(await backup[second]()).toEqual({ success: false, error })
    held.open()
    expect(await running).toEqual({ success: true })
    expect(backup.isPushing.value || backup.isPulling.value).toBe(false)
  })

  it('a timer that fires during a pull pushes nothing', async () => {
    const held = gate()
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {})
    await start(configured, { 'plugin:sql|close': held.answer(true) })
    host.files.set(`${FOLDER}/invoice.db`, 'backed up db')
    emitDbWrite()
    const pulling = backup.pull()
    await vi.advanceTimersByTimeAsync(10000)
    expect(logged).toHaveBeenCalledWith('[cloud-backup] auto-push failed:', 'Already pulling')
    held.open()
    await pulling
    expect(pushes()).toBe(0)
  })
})

describe('after a restore', () => {
  it('the automatic backup stops and no write reaches the restored database', async () => {
    await start()
    host.files.set(`${FOLDER}/invoice.db`, 'backed up db')
    expect(await backup.pull()).toEqual({ success: true })
    expect(backup.config.value).toMatchObject({ lastBackupDirection: 'pull' })
    emitDbWrite()
    await vi.advanceTimersByTimeAsync(200000)
    expect(pushes()).toBe(0)
    await expect(execute('UPDATE customers SET name = ? WHERE id = ?', ['stale', 1])).rejects.toBe(RESTORED_WRITE_REFUSAL)
    expect(host.commands()).not.toContain('plugin:sql|execute')
  })

  it('a refused restore changes nothing: writes and the automatic backup go on', async () => {
    await start(configured, { cloud_stage_restore: new Error('Backup database is not an invoice database') })
    host.files.set(`${FOLDER}/invoice.db`, 'something else')
    expect(await backup.pull()).toEqual({ success: false, error: 'Backup database is not an invoice database' })
    emitDbWrite()
    await vi.advanceTimersByTimeAsync(10000)
    expect(pushes()).toBe(1)
  })
})

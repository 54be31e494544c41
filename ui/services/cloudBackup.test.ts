import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import {
  defaultBackupConfig,
  detectProviders,
  exportSnapshotToFile,
  FOREIGN_BACKUP_ERROR,
  importSnapshotFromFile,
  loadBackupConfig,
  pullBackup,
  pushBackup,
  readRemoteMeta,
  resetBackupService,
  resolveBackupFolder,
  type CloudBackupConfig,
} from './cloudBackup'
import { setClock } from '../utils/clock'
import { APP_DATA, HOME, installBackupHost, type BackupHost } from '../test/backupHost'

const CLOUD = '/tmp/cloud'
const FOLDER = `${CLOUD}/PembrixInvoice`
const custom: CloudBackupConfig = { ...defaultBackupConfig, enabled: true, provider: 'custom', customPath: CLOUD }
const at = (iso: string) => setClock(() => new Date(iso))

let host: BackupHost
let restoreClock: () => void

beforeEach(() => {
  resetBackupService()
  restoreClock = at('2026-03-01T10:00:00.000Z')
})
afterEach(() => {
  host?.restore()
  restoreClock()
})

describe('configuration in "cloud-backup.json"', () => {
  it('reads the defaults from an empty store and lays a stored object over them field by field', async () => {
    host = installBackupHost()
    expect(await loadBackupConfig()).toEqual({
      enabled: false,
      provider: null,
      customPath: null,
      autoBackup: true,
      lastBackupAt: null,
      lastBackupDirection: null,
    })
    host.stored.config = { enabled: true, provider: 'dropbox' }
    expect(await loadBackupConfig()).toMatchObject({ enabled: true, provider: 'dropbox', autoBackup: true })
    expect(host.commands().filter((c) => c === 'plugin:store|load')).toHaveLength(1)
  })
})

describe('providers', () => {
  const summary = async () =>
    (await detectProviders()).map((p) => `${p.id} ${p.supported ? 'supported' : 'unsupported'} ${p.available ? 'available' : '-'} ${p.targetPath ?? '-'}`)

  it.each([
    {
      os: 'linux',
      expected: [
        'icloud unsupported - -',
        `dropbox supported available ${HOME}/Dropbox/PembrixInvoice`,
        'onedrive unsupported - -',
        'googledrive unsupported - -',
      ],
    },
    {
      os: 'windows',
      expected: [
        'icloud unsupported - -',
        `dropbox supported available ${HOME}/Dropbox/PembrixInvoice`,
        `onedrive supported - ${HOME}/OneDrive/PembrixInvoice`,
        `googledrive supported available ${HOME}/Google Drive/PembrixInvoice`,
      ],
    },
    {
      os: 'macos',
      expected: [
        `icloud supported - ${HOME}/Library/Mobile Documents/com~apple~CloudDocs/PembrixInvoice`,
        `dropbox supported available ${HOME}/Dropbox/PembrixInvoice`,
        `onedrive supported - ${HOME}/OneDrive/PembrixInvoice`,
        `googledrive supported available ${HOME}/Library/CloudStorage/GoogleDrive-ada@example.com/My Drive/PembrixInvoice`,
      ],
    },
  ])('on $os, in table order, each available only where its folder exists', async ({ os, expected }) => {
    host = installBackupHost(os)
    for (const dir of ['Dropbox', 'Google Drive', 'Library/CloudStorage', 'Library/CloudStorage/GoogleDrive-ada@example.com/My Drive']) {
      host.files.set(`${HOME}/${dir}`, null)
    }
    host.files.set(`${HOME}/Library/CloudStorage/GoogleDrive-ada@example.com`, null)
    expect(await summary()).toEqual(expected)
  })

  it('a failing probe lowers only that provider to its default', async () => {
    host = installBackupHost('linux', { 'plugin:fs|exists': () => new Error('forbidden path') })
    expect(await summary()).toEqual(['icloud unsupported - -', 'dropbox supported - -', 'onedrive unsupported - -', 'googledrive unsupported - -'])
  })
})

describe('backup folder', () => {
  it.each<[string, Partial<CloudBackupConfig>, string | null]>([
    ['disabled', { enabled: false, provider: 'custom', customPath: CLOUD }, null],
    ['no provider', { enabled: true }, null],
    ['custom', { enabled: true, provider: 'custom', customPath: CLOUD }, FOLDER],
    ['custom without a path', { enabled: true, provider: 'custom', customPath: '' }, null],
    ['dropbox without its folder', { enabled: true, provider: 'dropbox' }, `${HOME}/Dropbox/PembrixInvoice`],
    ['icloud off Apple systems', { enabled: true, provider: 'icloud' }, null],
    ['an id outside the table', { enabled: true, provider: 'box' as never }, null],
  ])('%s', async (_name, fields, expected) => {
    host = installBackupHost()
    expect(await resolveBackupFolder({ ...defaultBackupConfig, ...fields })).toBe(expected)
  })
})

describe('push', () => {
  it('writes the snapshot, a database copy and meta.json, and records the push', async () => {
    host = installBackupHost()
    expect(await pushBackup(custom)).toEqual({ success: true })
    expect(host.files.get(`${FOLDER}/invoice.qvxbackup`)).toBe('H4sI-snapshot')
    expect(host.files.get(`${FOLDER}/invoice.db`)).toBe('copy of local db')
    expect(host.files.get(`${FOLDER}/meta.json`)).toBe(
      '{\n  "deviceId": "0123456789abcdef",\n  "lastBackupAt": "2026-03-01T10:00:00.000Z",\n  "schemaVersion": 1,\n  "appVersion": "0.1.7"\n}',
    )
    expect(host.stored.config).toMatchObject({ lastBackupAt: '2026-03-01T10:00:00.000Z', lastBackupDirection: 'push' })
    // The database copy is SQLite's own, from the data folder: no checkpoint, no byte copy.
    expect(host.calls.find((c) => c.command === 'cloud_copy_database')?.args).toEqual({
      src: `${APP_DATA}/invoice.db`,
      dest: `${FOLDER}/invoice.db`,
    })
    expect(host.commands()).not.toContain('plugin:sql|execute')
  })

  it('keeps a change the user stored while the push ran', async () => {
    host = installBackupHost('linux', {
      get_device_id: () => {
        host.stored.config = { ...custom, autoBackup: false, enabled: false }
        return '0123456789abcdef'
      },
    })
    await pushBackup(custom)
    expect(host.stored.config).toMatchObject({ enabled: false, autoBackup: false, lastBackupDirection: 'push' })
  })

  it.each<[string, CloudBackupConfig, Record<string, unknown>, string]>([
    ['disabled', { ...custom, enabled: false }, {}, 'Backup not configured'],
    ['no provider', { ...custom, provider: null }, {}, 'Backup not configured'],
    ['custom without a path', { ...custom, customPath: '' }, {}, 'Could not resolve target folder'],
    ['icloud on Linux', { ...custom, provider: 'icloud' }, {}, 'Could not resolve target folder'],
    ['folder cannot be made', custom, { cloud_mkdir: new Error('Failed to create directory: Permission denied (os error 13)') },
      'Failed to create directory: Permission denied (os error 13)'],
    ['snapshot fails', custom, { sync_export_snapshot: new Error('Failed to query users: no such table: users') },
      'Failed to query users: no such table: users'],
    ['database copy fails', custom, { cloud_copy_database: new Error('Failed to write destination: No space left on device (os error 28)') },
      'Failed to write destination: No space left on device (os error 28)'],
    ['meta.json cannot be written', custom, { cloud_write_text_file: (a: { path: string }) => (a.path.endsWith('meta.json') ? new Error('Failed to write file: Read-only file system (os error 30)') : null) },
      'Failed to write file: Read-only file system (os error 30)'],
  ])('%s: answers the failure and leaves lastBackupAt unchanged', async (_name, config, overrides, error) => {
    host = installBackupHost('linux', overrides as never)
    host.stored.config = { ...config, lastBackupAt: '2026-01-01T00:00:00.000Z' }
    expect(await pushBackup(config)).toEqual({ success: false, error })
    expect(host.stored.config).toMatchObject({ lastBackupAt: '2026-01-01T00:00:00.000Z' })
  })

  it('the automatic push of an installation that never backed up leaves a backup it finds alone', async () => {
    host = installBackupHost()
    host.files.set(`${FOLDER}/meta.json`, '{"deviceId":"fedcba9876543210"}')
    host.files.set(`${FOLDER}/invoice.db`, 'the only backup')
    expect(await pushBackup(custom, { automatic: true })).toEqual({ success: false, error: FOREIGN_BACKUP_ERROR })
    expect(host.files.get(`${FOLDER}/invoice.db`)).toBe('the only backup')
    expect(host.commands()).not.toContain('sync_export_snapshot')
    // By hand, or once this installation has a backup of its own, it pushes.
    expect(await pushBackup(custom)).toEqual({ success: true })
    expect(await pushBackup({ ...custom, lastBackupAt: '2026-03-01T09:00:00.000Z' }, { automatic: true })).toEqual({ success: true })
  })
})

describe('pull', () => {
  it('checks the copy, closes the database only around the swap and loads it again', async () => {
    host = installBackupHost()
    host.files.set(`${FOLDER}/invoice.db`, 'backed up db')
    expect(await pullBackup(custom)).toEqual({ success: true })
    expect(host.files.get(`${APP_DATA}/invoice.db`)).toBe('backed up db')
    const order = host.commands().filter((c) => /stage|close|finish|sql\|load/.test(c))
    expect(order).toEqual(['cloud_stage_restore', 'plugin:sql|close', 'cloud_finish_restore', 'plugin:sql|load'])
    expect(host.calls.find((c) => c.command === 'plugin:sql|close')?.args).toEqual({ db: 'sqlite:invoice.db' })
    expect(host.stored.config).toMatchObject({ lastBackupAt: '2026-03-01T10:00:00.000Z', lastBackupDirection: 'pull' })
  })

  it('before any push: not found, and nothing is closed or copied', async () => {
    host = installBackupHost()
    expect(await pullBackup(custom)).toEqual({ success: false, error: `Cloud database not found at ${FOLDER}/invoice.db. Push first.` })
    expect(host.commands()).not.toContain('plugin:sql|close')
  })

  it('a backup the host refuses leaves the database open and untouched', async () => {
    host = installBackupHost('linux', { cloud_stage_restore: new Error('Backup database is damaged: file is not a database') })
    host.files.set(`${FOLDER}/invoice.db`, 'not a database')
    expect(await pullBackup(custom)).toEqual({ success: false, error: 'Backup database is damaged: file is not a database' })
    expect(host.commands()).not.toContain('plugin:sql|close')
    expect(host.files.get(`${APP_DATA}/invoice.db`)).toBe('local db')
    expect(host.stored.config).toBeUndefined()
  })

  it('a swap that fails still loads the database again and answers the swap\'s text', async () => {
    host = installBackupHost('linux', { cloud_finish_restore: new Error('The database is still in use: database is locked') })
    host.files.set(`${FOLDER}/invoice.db`, 'backed up db')
    expect(await pullBackup(custom)).toEqual({ success: false, error: 'The database is still in use: database is locked' })
    expect(host.commands().slice(-1)).toEqual(['plugin:sql|load'])
  })

  it.each([
    ['disabled', { ...custom, enabled: false }, 'Backup not configured'],
    ['custom without a path', { ...custom, customPath: null }, 'Could not resolve target folder'],
  ])('%s', async (_name, config, error) => {
    host = installBackupHost()
    expect(await pullBackup(config)).toEqual({ success: false, error })
  })
})

describe('remote metadata', () => {
  it.each([
    ['missing', undefined, null],
    ['not JSON', 'not json {', null],
    ['not an object', '[1, 2]', null],
    ['any object', '{"deviceId":"abcdef0123456789","appVersion":"0.1.6"}', { deviceId: 'abcdef0123456789', appVersion: '0.1.6' }],
  ])('%s', async (_name, text, expected) => {
    host = installBackupHost()
    if (text !== undefined) host.files.set(`${FOLDER}/meta.json`, text)
    expect(await readRemoteMeta(custom)).toEqual(expected)
  })
})

describe('snapshot files through the dialogs (iOS)', () => {
  it('export writes the documents copy and counts a confirmed dialog; a dismissed one is "Cancelled"', async () => {
    host = installBackupHost('ios', { 'plugin:dialog|save': null })
    expect(await exportSnapshotToFile(defaultBackupConfig)).toEqual({ success: false, error: 'Cancelled' })
    expect(host.files.get(`${HOME}/Documents/invoice.qvxbackup`)).toBe('H4sI-snapshot')
    host.restore()
    host = installBackupHost('ios', { 'plugin:dialog|save': '/private/var/mobile/invoice.qvxbackup' })
    expect(await exportSnapshotToFile(defaultBackupConfig)).toEqual({ success: true })
    expect(host.stored.config).toMatchObject({ lastBackupDirection: 'push' })
  })

  it.each([
    ['a dismissed dialog', null, { success: false, error: 'Cancelled' }],
    ['a list instead of a path', ['/a', '/b'], { success: false, error: 'Cancelled' }],
    ['a file URL', 'file:///var/My%20Backups/invoice.qvxbackup', { success: true }],
  ])('import: %s', async (_name, chosen, expected) => {
    host = installBackupHost('ios', { 'plugin:dialog|open': chosen })
    host.files.set('/var/My Backups/invoice.qvxbackup', 'H4sI-earlier')
    expect(await importSnapshotFromFile(defaultBackupConfig)).toEqual(expected)
    if (expected.success) {
      expect(host.calls.find((c) => c.command === 'sync_import_snapshot')?.args).toEqual({ snapshot: 'H4sI-earlier' })
      expect(host.stored.config).toMatchObject({ lastBackupDirection: 'pull' })
    }
  })
})

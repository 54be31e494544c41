// A scripted host for the backup tests: an in-memory file tree behind the
// cloud, fs and path commands, an in-memory "cloud-backup.json", and the
// snapshot, device-id, version and SQL plug-in answers a push and pull need.
// Any answer can be replaced (a function returning an Error rejects with its
// message), and every call is recorded in order.
import { installFakeHost, type FakeAnswers, type FakeHost } from './fakeHost'
import type { IpcArgs } from '../services/ipc'

export const HOME = '/home/ada'
export const APP_DATA = '/home/ada/.local/share/com.pembrix.invoice'

export interface BackupHost extends FakeHost {
  /** Files and directories by absolute path; a directory holds null. */
  files: Map<string, string | null>
  /** The stored "config" of "cloud-backup.json", or undefined when unset. */
  stored: { config?: unknown }
}

export function installBackupHost(os = 'linux', overrides: FakeAnswers = {}): BackupHost {
  const files = new Map<string, string | null>([[HOME, null], [APP_DATA, null], [`${APP_DATA}/invoice.db`, 'local db']])
  const stored: BackupHost['stored'] = {}
  const path = (args: IpcArgs, key = 'path') => String(args[key])
  const answers: FakeAnswers = {
    cloud_target_os: os,
    cloud_ios_icloud_path: null,
    cloud_mkdir: (args: IpcArgs) => {
      files.set(path(args), null)
      return null
    },
    cloud_path_exists: (args: IpcArgs) => files.has(path(args)),
    cloud_read_text_file: (args: IpcArgs) => files.get(path(args)) ?? new Error(`Failed to read file: No such file or directory (os error 2)`),
    cloud_write_text_file: (args: IpcArgs) => {
      files.set(path(args), String(args.contents))
      return null
    },
    cloud_copy_database: (args: IpcArgs) => {
      const source = files.get(path(args, 'src'))
      if (typeof source !== 'string') return new Error(`Source file does not exist: ${path(args, 'src')}`)
      files.set(path(args, 'dest'), `copy of ${source}`)
      return null
    },
    cloud_stage_restore: (args: IpcArgs) => {
      const source = files.get(path(args, 'src'))
      if (typeof source !== 'string') return new Error(`Source file does not exist: ${path(args, 'src')}`)
      files.set(`${APP_DATA}/invoice.db.restore`, source)
      return null
    },
    cloud_finish_restore: () => {
      const staged = files.get(`${APP_DATA}/invoice.db.restore`)
      if (typeof staged !== 'string') return new Error('No checked backup database is waiting to be restored')
      files.set(`${APP_DATA}/invoice.db`, staged)
      files.delete(`${APP_DATA}/invoice.db.restore`)
      return null
    },
    'plugin:fs|exists': (args: IpcArgs) => files.has(path(args)),
    'plugin:fs|read_dir': (args: IpcArgs) =>
      [...files.keys()]
        .filter((p) => p.startsWith(`${path(args)}/`) && !p.slice(path(args).length + 1).includes('/'))
        .map((p) => ({ name: p.slice(path(args).length + 1), isDirectory: files.get(p) === null, isFile: files.get(p) !== null, isSymlink: false })),
    'plugin:path|resolve_directory': (args: IpcArgs) =>
      ({ home: HOME, appData: APP_DATA, document: `${HOME}/Documents` })[String(args.directory)] ?? new Error('Unknown base directory'),
    'plugin:app|version': '0.1.7',
    'plugin:store|load': 7,
    'plugin:store|get': () => ['config' in stored ? stored.config : null, 'config' in stored],
    'plugin:store|set': (args: IpcArgs) => {
      stored.config = JSON.parse(JSON.stringify(args.value))
      return null
    },
    'plugin:store|save': null,
    'plugin:sql|close': true,
    'plugin:sql|load': 'sqlite:invoice.db',
    sync_export_snapshot: 'H4sI-snapshot',
    sync_import_snapshot: {
      total_entities: 0, users: 0, customers: 0, appointments: 0, invoices: 0,
      invoice_items: 0, quotes: 0, quote_items: 0, products: 0, company_info: 0,
    },
    get_device_id: '0123456789abcdef',
    ...overrides,
  }
  return { ...installFakeHost(answers), files, stored }
}

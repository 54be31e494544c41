// A stand-in host for the vault and login tests: the key slot with a cipher
// that knows which key encrypted a value, the secret-vault plug-in over
// in-memory snapshot files, the file-system rename and removal those files
// need, the legacy key file, the sync configuration file, "settings.json",
// the biometry plug-in and the path resolver. SQL goes to the data service's
// fake host, a real in-memory SQLite database with the program's migrations.
import { setIpcTransport, type IpcArgs, type IpcTransport } from '../services/ipc'
import type { HostHandlers } from '../services/host'
import type { VaultFileName } from '../services/host/vault'
import { FakeHost } from './databaseHost'
import { hostTransport } from './fakeHost'

export const APP_DATA_DIR = '/home/user/.local/share/com.pembrix.invoice'
export const MACHINE_PASSWORD = 'machine-bound-password'
const VAULT_NAMES = ['vault.hold', 'vault-biometric.hold', 'vault-password.hold']

interface SnapshotFile {
  /** The snapshot password the file is keyed by (the fake's "hash" is the identity). */
  key: string
  clients: Record<string, Record<string, number[]>>
}

interface OpenSnapshot extends SnapshotFile {
  usable: Set<string>
}

/** A failure to inject: answers an error text for a call, or null to let it run. */
export type Failure = (args: IpcArgs) => string | null

function copyClients(clients: SnapshotFile['clients']): SnapshotFile['clients'] {
  return JSON.parse(JSON.stringify(clients)) as SnapshotFile['clients']
}

const base64 = (text: string) => Buffer.from(text, 'utf8').toString('base64')
const ENVELOPE = /^\[(.*)\]#\d+:([A-Za-z0-9+/=]*)$/

/** The key a password derives; the same password gives the same key everywhere. */
export const passwordKey = (password: string) => `pw:${password}`
export const rawKey = (keyBase64: string) => `raw:${keyBase64}`

export class AuthHost {
  readonly data = new FakeHost()
  readonly commands: string[] = []
  /** Every call with its arguments, in order. */
  readonly calls: { command: string; args: IpcArgs }[] = []
  /** Reasons of every Windows Hello prompt, in order. */
  readonly prompts: string[] = []
  /** Snapshot files by absolute path. */
  readonly files = new Map<string, SnapshotFile>()
  /** The key slot: null while locked. */
  slot: string | null = null
  /** Base64 content of ".encryption_key", or null when absent. */
  legacyKey: string | null = null
  /** "sync-config.enc": the configuration text and the key it is encrypted under. */
  syncFile: { key: string; text: string } | null = null
  /** The host's configuration slot. */
  syncSlot: string | null = null
  settings: Record<string, unknown> = {}
  biometry = { available: false, type: 1, verify: true }
  /** What the save dialog answers: the chosen path, or null for a cancelled dialog. */
  savePath: string | null = null
  /** Files written through the file-system plug-in, by path. */
  readonly written = new Map<string, Uint8Array>()
  /** What the shell answers as the application version; an Error makes the query fail. */
  version: string | Error = '0.1.7'
  private open = new Map<string, OpenSnapshot>()
  private failures = new Map<string, Failure>()
  /** Host calls left before the program is killed; null: it is not. */
  private callsLeft: number | null = null
  private nonce = 0
  private restoreTransport: () => void

  /** Answers one call as the installed fake does (for tests that wrap the transport). */
  readonly handle: IpcTransport = hostTransport(
    { ...this.shellHandlers(), ...this.vaultHandlers(), ...this.secretVaultHandlers() },
    {
      onCall: (call) => {
        if (this.callsLeft !== null) {
          if (this.callsLeft === 0) throw 'the program was killed'
          this.callsLeft -= 1
        }
        this.commands.push(call.command)
        this.calls.push(call)
        this.check(call.command, call.args)
      },
      otherwise: this.data.handle,
    },
  )

  constructor() {
    this.restoreTransport = setIpcTransport(this.handle)
    // The database's decrypt_data opens what this host's cipher sealed.
    this.data.sqlDecrypt = (ciphertext) => this.decrypt(ciphertext)
  }

  dispose(): void {
    this.restoreTransport()
    this.data.dispose()
  }

  path(fileName: string): string {
    return `${APP_DATA_DIR}/${fileName}`
  }

  /** Makes `command` fail with the answered text whenever `failure` answers one. */
  fail(command: string, failure: Failure | string): void {
    this.failures.set(command, typeof failure === 'string' ? () => failure : failure)
  }

  heal(command: string): void {
    this.failures.delete(command)
  }

  /**
   * Kills the program after `calls` more host calls: each later call fails
   * without effect, as the page's calls do once its host is gone.
   */
  killAfter(calls: number): void {
    this.callsLeft = calls
  }

  /**
   * The next start after a kill: what lives in the host's memory (key and
   * configuration slots, open snapshots) is gone and an unfinished
   * transaction was rolled back; files and committed rows stay.
   */
  restart(): void {
    this.callsLeft = null
    this.slot = null
    this.syncSlot = null
    this.open.clear()
    if (this.data.db.inTransaction) this.data.db.exec('ROLLBACK')
  }

  /** How often the vault file `fileName` (or its staging file) was opened. */
  opened(fileName: string): number {
    return this.calls.filter((c) => c.command === 'plugin:vault|initialize' && String(c.args.path).includes(fileName)).length
  }

  count(command: string): number {
    return this.commands.filter((c) => c === command).length
  }

  /** A vault file as the plug-in would write it. */
  putVaultFile(fileName: string, snapshotPassword: string, password: string | null): void {
    const records: Record<string, number[]> = {}
    if (password !== null) records.user_password = Array.from(password, (c) => c.charCodeAt(0))
    this.files.set(this.path(fileName), { key: snapshotPassword, clients: { auth: records } })
  }

  /** The password the file holds when opened with `snapshotPassword`, or null when it does not open. */
  storedPassword(fileName: string, snapshotPassword: string): string | null {
    const file = this.files.get(this.path(fileName))
    if (!file || file.key !== snapshotPassword) return null
    const bytes = file.clients.auth?.user_password
    return bytes ? String.fromCharCode(...bytes) : null
  }

  /** The fake envelope of `text` under `key`. */
  seal(key: string, text: string): string {
    if (text === '') return ''
    this.nonce += 1
    return `[${key}]#${this.nonce}:${base64(text)}`
  }

  /** The key a stored value was encrypted under, or null for a plain or empty value. */
  keyOf(value: unknown): string | null {
    if (typeof value !== 'string') return null
    const match = ENVELOPE.exec(value)
    return match ? match[1] : null
  }

  private check(command: string, args: IpcArgs): void {
    const failure = this.failures.get(command)
    const text = failure ? failure(args) : null
    if (text !== null) throw text
  }

  private shellHandlers(): Partial<HostHandlers> {
    return {
      'plugin:app|version': () => {
        if (this.version instanceof Error) throw this.version.message
        return this.version
      },
      'plugin:window|set_background_color': () => null,
      'plugin:path|resolve_directory': ({ directory }) => {
        if (directory !== 'appData') throw `Unknown base directory: ${String(directory)}`
        return APP_DATA_DIR
      },
      'plugin:fs|exists': ({ path }) => this.files.has(path),
      'plugin:fs|read_dir': ({ path }) => {
        const dir = `${path}/`
        return [...this.files.keys()]
          .filter((file) => file.startsWith(dir) && !file.slice(dir.length).includes('/'))
          .map((file) => ({ name: file.slice(dir.length), isFile: true, isDirectory: false, isSymlink: false }))
      },
      'plugin:fs|remove': ({ path }) => {
        if (!this.files.delete(path)) throw `failed to remove ${path}: No such file or directory`
        return null
      },
      'plugin:dialog|save': () => this.savePath,
      'plugin:fs|write_file': ({ path, data }) => {
        this.written.set(path, Uint8Array.from(data))
        return null
      },
      'plugin:fs|rename': ({ oldPath, newPath }) => {
        const file = this.files.get(oldPath)
        if (!file) throw `failed to rename ${oldPath}: No such file or directory`
        this.files.delete(oldPath)
        this.files.set(newPath, file)
        return null
      },
      'plugin:store|load': ({ path }) => {
        if (path !== 'settings.json') throw `unexpected store ${path}`
        return 1
      },
      'plugin:store|get': ({ key }) => (key in this.settings ? [this.settings[key], true] : [null, false]),
      'plugin:store|set': ({ key, value }) => {
        this.settings[key] = value
        return null
      },
      'plugin:biometry|status': () => ({
        isAvailable: this.biometry.available,
        biometryType: this.biometry.available ? this.biometry.type : 0,
      }),
      'plugin:biometry|authenticate': ({ reason }) => {
        this.prompts.push(String(reason))
        if (!this.biometry.available) throw 'Biometric authentication is not available on this device'
        if (!this.biometry.verify) throw 'User verification failed'
        return null
      },
    }
  }

  private vaultHandlers(): Partial<HostHandlers> {
    return {
      vault_exists: () => VAULT_NAMES.some((name) => this.files.has(this.path(name))),
      vault_file_exists: ({ filename }) => this.files.has(this.path(this.vaultName(filename))),
      delete_vault_file: ({ filename }) => {
        this.files.delete(this.path(this.vaultName(filename)))
        return null
      },
      old_key_exists: () => this.legacyKey !== null,
      read_old_key: () => {
        if (this.legacyKey === null) throw 'Old key file does not exist'
        return this.legacyKey
      },
      delete_old_key: () => {
        this.legacyKey = null
        return null
      },
      derive_and_set_encryption_key: ({ password }) => {
        this.slot = passwordKey(String(password))
        return null
      },
      set_encryption_key: ({ keyBase64 }) => {
        if (Buffer.from(String(keyBase64), 'base64').length !== 32) throw 'Invalid encryption key length'
        this.slot = rawKey(String(keyBase64))
        return null
      },
      get_biometric_vault_password: () => MACHINE_PASSWORD,
      is_vault_unlocked: () => this.slot !== null,
      lock_vault: () => {
        this.slot = null
        return null
      },
      encrypt_data: ({ plaintext }) => this.encrypt(String(plaintext)),
      decrypt_data: ({ ciphertext }) => this.decrypt(String(ciphertext)),
      sync_config_exists: () => this.syncFile !== null,
      sync_load_config: () => {
        if (!this.syncFile) return false
        this.syncSlot = this.decrypt(this.syncFile.text)
        return true
      },
      sync_save_config: () => {
        if (this.syncSlot === null) throw 'Sync not configured'
        this.syncFile = { key: this.slot ?? '', text: this.encrypt(this.syncSlot) }
        return null
      },
    }
  }

  private vaultName(name: VaultFileName | string): string {
    if (!VAULT_NAMES.includes(name)) throw 'Invalid vault filename'
    return name
  }

  private encrypt(plaintext: string): string {
    if (plaintext === '') return ''
    if (this.slot === null) throw 'Vault is locked'
    return this.seal(this.slot, plaintext)
  }

  private decrypt(ciphertext: string): string {
    if (ciphertext === '') return ''
    if (this.slot === null) throw 'Vault is locked'
    const match = ENVELOPE.exec(ciphertext)
    if (!match || match[1] !== this.slot) throw 'Decryption failed - invalid key or corrupted data'
    return Buffer.from(match[2], 'base64').toString('utf8')
  }

  /** The snapshot open at `path`, or the plug-in's refusal. */
  private snapshotAt(path: string): OpenSnapshot {
    if (!path.startsWith(`${APP_DATA_DIR}/`)) throw 'Vault path must be inside the application data directory'
    const snapshot = this.open.get(path)
    if (!snapshot) throw `Vault is not open: ${path}`
    return snapshot
  }

  /** The snapshot's client, which must have been loaded or created. */
  private clientAt(path: string, client: string): Record<string, number[]> {
    const snapshot = this.snapshotAt(path)
    if (!snapshot.usable.has(client)) throw `Client not loaded: ${client}`
    return snapshot.clients[client]
  }

  private secretVaultHandlers(): Partial<HostHandlers> {
    return {
      'plugin:vault|initialize': ({ path, password }) => {
        if (!path.startsWith(`${APP_DATA_DIR}/`)) throw 'Vault path must be inside the application data directory'
        this.open.delete(path)
        const file = this.files.get(path)
        if (file && file.key !== password) throw 'Failed to open vault: invalid password or corrupted file'
        this.open.set(path, { key: password, clients: copyClients(file?.clients ?? {}), usable: new Set() })
        return null
      },
      'plugin:vault|save': ({ path }) => {
        const snapshot = this.snapshotAt(path)
        this.files.set(path, { key: snapshot.key, clients: copyClients(snapshot.clients) })
        return null
      },
      'plugin:vault|load_client': ({ path, client }) => {
        const snapshot = this.snapshotAt(path)
        if (!(client in snapshot.clients)) throw `Client not found: ${client}`
        snapshot.usable.add(client)
        return null
      },
      'plugin:vault|create_client': ({ path, client }) => {
        const snapshot = this.snapshotAt(path)
        if (client in snapshot.clients) throw `Client already exists: ${client}`
        snapshot.clients[client] = {}
        snapshot.usable.add(client)
        return null
      },
      'plugin:vault|save_store_record': ({ path, client, key, value }) => {
        const records = this.clientAt(path, client)
        if (!value.every((b) => Number.isInteger(b) && b >= 0 && b <= 255)) {
          throw 'invalid args `value` for command `save_store_record`: expected bytes'
        }
        records[key] = value
        return null
      },
      'plugin:vault|get_store_record': ({ path, client, key }) => this.clientAt(path, client)[key] ?? null,
    }
  }
}

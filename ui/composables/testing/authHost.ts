// A stand-in host for the vault and login tests: the key slot with a cipher
// that knows which key encrypted a value, the secret-vault plug-in over
// in-memory snapshot files, the file-system rename and removal those files
// need, the legacy key file, the sync configuration file, "settings.json",
// the biometry plug-in and the path resolver. SQL goes to the data service's
// fake host, a real in-memory SQLite database with the program's migrations.
import { setIpcTransport, type IpcArgs } from '../../services/ipc'
import { FakeHost } from '../../services/testing/fakeHost'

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

  constructor() {
    this.restoreTransport = setIpcTransport((command, args) => this.handle(command, args))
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

  private async handle(command: string, args: IpcArgs): Promise<unknown> {
    if (this.callsLeft !== null) {
      if (this.callsLeft === 0) throw 'the program was killed'
      this.callsLeft -= 1
    }
    this.commands.push(command)
    this.calls.push({ command, args })
    this.check(command, args)
    if (command.startsWith('plugin:sql|')) return this.data['handle'](command, args)
    if (command.startsWith('plugin:vault|')) return this.vault(command.slice('plugin:vault|'.length), args)
    switch (command) {
      case 'plugin:app|version':
        if (this.version instanceof Error) throw this.version.message
        return this.version
      case 'plugin:window|set_background_color':
        return null
      case 'plugin:path|resolve_directory':
        if (args.directory !== 'appData') throw `Unknown base directory: ${String(args.directory)}`
        return APP_DATA_DIR
      case 'plugin:fs|exists':
        return this.files.has(String(args.path))
      case 'plugin:fs|read_dir': {
        const dir = `${String(args.path)}/`
        return [...this.files.keys()]
          .filter((path) => path.startsWith(dir) && !path.slice(dir.length).includes('/'))
          .map((path) => ({ name: path.slice(dir.length), isFile: true, isDirectory: false, isSymlink: false }))
      }
      case 'plugin:fs|remove':
        if (!this.files.delete(String(args.path))) throw `failed to remove ${String(args.path)}: No such file or directory`
        return null
      case 'plugin:dialog|save':
        return this.savePath
      case 'plugin:fs|write_file':
        this.written.set(String(args.path), Uint8Array.from(args.data as number[]))
        return null
      case 'plugin:fs|rename': {
        const file = this.files.get(String(args.oldPath))
        if (!file) throw `failed to rename ${String(args.oldPath)}: No such file or directory`
        this.files.delete(String(args.oldPath))
        this.files.set(String(args.newPath), file)
        return null
      }
      case 'plugin:store|load':
        if (args.path !== 'settings.json') throw `unexpected store ${String(args.path)}`
        return 1
      case 'plugin:store|get':
        return String(args.key) in this.settings ? [this.settings[String(args.key)], true] : [null, false]
      case 'plugin:store|set':
        this.settings[String(args.key)] = args.value
        return null
      case 'plugin:biometry|status':
        return { isAvailable: this.biometry.available, biometryType: this.biometry.available ? this.biometry.type : 0 }
      case 'plugin:biometry|authenticate':
        this.prompts.push(String(args.reason))
        if (!this.biometry.available) throw 'Biometric authentication is not available on this device'
        if (!this.biometry.verify) throw 'User verification failed'
        return null
      default:
        return this.hostCommand(command, args)
    }
  }

  private hostCommand(command: string, args: IpcArgs): unknown {
    switch (command) {
      case 'vault_exists':
        return VAULT_NAMES.some((name) => this.files.has(this.path(name)))
      case 'vault_file_exists':
        return this.files.has(this.path(this.vaultName(args)))
      case 'delete_vault_file':
        this.files.delete(this.path(this.vaultName(args)))
        return null
      case 'old_key_exists':
        return this.legacyKey !== null
      case 'read_old_key':
        if (this.legacyKey === null) throw 'Old key file does not exist'
        return this.legacyKey
      case 'delete_old_key':
        this.legacyKey = null
        return null
      case 'derive_and_set_encryption_key':
        this.slot = passwordKey(String(args.password))
        return null
      case 'set_encryption_key':
        if (Buffer.from(String(args.keyBase64), 'base64').length !== 32) throw 'Invalid encryption key length'
        this.slot = rawKey(String(args.keyBase64))
        return null
      case 'get_biometric_vault_password':
        return MACHINE_PASSWORD
      case 'is_vault_unlocked':
        return this.slot !== null
      case 'lock_vault':
        this.slot = null
        return null
      case 'encrypt_data':
        return this.encrypt(String(args.plaintext))
      case 'decrypt_data':
        return this.decrypt(String(args.ciphertext))
      case 'sync_config_exists':
        return this.syncFile !== null
      case 'sync_load_config':
        if (!this.syncFile) return false
        this.syncSlot = this.decrypt(this.syncFile.text)
        return true
      case 'sync_save_config':
        if (this.syncSlot === null) throw 'Sync not configured'
        this.syncFile = { key: this.slot ?? '', text: this.encrypt(this.syncSlot) }
        return null
      default:
        throw `Command ${command} not found`
    }
  }

  private vaultName(args: IpcArgs): string {
    const name = String(args.filename)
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

  private vault(command: string, args: IpcArgs): unknown {
    const path = String(args.path)
    if (!path.startsWith(`${APP_DATA_DIR}/`)) throw 'Vault path must be inside the application data directory'
    if (command === 'initialize') {
      this.open.delete(path)
      const file = this.files.get(path)
      const password = String(args.password)
      if (file && file.key !== password) throw 'Failed to open vault: invalid password or corrupted file'
      this.open.set(path, { key: password, clients: copyClients(file?.clients ?? {}), usable: new Set() })
      return null
    }
    const snapshot = this.open.get(path)
    if (!snapshot) throw `Vault is not open: ${path}`
    if (command === 'save') {
      this.files.set(path, { key: snapshot.key, clients: copyClients(snapshot.clients) })
      return null
    }
    const client = String(args.client)
    switch (command) {
      case 'load_client':
        if (!(client in snapshot.clients)) throw `Client not found: ${client}`
        snapshot.usable.add(client)
        return null
      case 'create_client':
        if (client in snapshot.clients) throw `Client already exists: ${client}`
        snapshot.clients[client] = {}
        snapshot.usable.add(client)
        return null
    }
    if (!snapshot.usable.has(client)) throw `Client not loaded: ${client}`
    const key = String(args.key)
    if (command === 'save_store_record') {
      const value = args.value as unknown[]
      if (!value.every((b) => Number.isInteger(b) && (b as number) >= 0 && (b as number) <= 255)) {
        throw 'invalid args `value` for command `save_store_record`: expected bytes'
      }
      snapshot.clients[client][key] = value as number[]
      return null
    }
    if (command === 'get_store_record') return snapshot.clients[client][key] ?? null
    throw `Not supported by this vault: ${command}`
  }
}

import { readdirSync, readFileSync, statSync } from 'node:fs'
import { join, relative, resolve } from 'node:path'
import { afterEach, describe, expect, it } from 'vitest'
import { installFakeHost, type FakeHost } from '../../test/fakeHost'
import { cloud, fs, sql, sync, vault } from '.'

let host: FakeHost | undefined
afterEach(() => host?.restore())

describe('typed host calls', () => {
  // The argument keys are the host's wire names; a slip here would only show
  // as an argument error from the real program.
  it.each([
    ['set_encryption_key', () => vault.setEncryptionKey('a2V5'), { keyBase64: 'a2V5' }],
    ['vault_file_exists', () => vault.vaultFileExists('vault.hold'), { filename: 'vault.hold' }],
    [
      'sync_setup_primary',
      () => sync.syncSetupPrimary('nats://h:4222', { type: 'token', token: 't' }),
      { serverUrl: 'nats://h:4222', auth: { type: 'token', token: 't' }, deviceName: null },
    ],
    ['sync_join_with_code', () => sync.syncJoinWithCode('code', 'Laptop'), { pairingCode: 'code', deviceName: 'Laptop' }],
    ['sync_import_snapshot', () => sync.syncImportSnapshot('H4sI'), { snapshot: 'H4sI' }],
    ['cloud_write_text_file', () => cloud.cloudWriteTextFile('/b/meta.json', '{}'), { path: '/b/meta.json', contents: '{}' }],
    ['cloud_copy_file', () => cloud.cloudCopyFile('/a', '/b'), { src: '/a', dest: '/b' }],
    ['plugin:fs|rename', () => fs.rename('/a.new', '/a'), { oldPath: '/a.new', newPath: '/a' }],
    ['plugin:sql|close', () => sql.close(), {}],
    ['lock_vault', () => vault.lockVault(), {}],
  ])('%s sends its arguments under the host keys', async (command, send, args) => {
    host = installFakeHost({ [command]: null })
    await send()
    expect(host.calls).toEqual([{ command, args }])
  })

  it("passes the host's answer and failure text through unchanged", async () => {
    host = installFakeHost({ sync_status: { status: 'disabled', pending: 3, configured: false }, sync_now: new Error('Sync not configured') })
    await expect(sync.syncStatus()).resolves.toEqual({ status: 'disabled', pending: 3, configured: false })
    await expect(sync.syncNow()).rejects.toBe('Sync not configured')
  })
})

// Source files of the interface that are shipped (tests, fakes and the
// WebDriver-only automation hook aside).
function shippedSources(dir: string, out: string[] = []): string[] {
  for (const name of readdirSync(dir)) {
    if (name === 'node_modules' || name === 'dist' || name === 'testing' || name === 'test') continue
    const path = join(dir, name)
    if (statSync(path).isDirectory()) shippedSources(path, out)
    else if (/\.(ts|vue)$/.test(name) && !/\.test\.ts$|\.d\.ts$/.test(name)) out.push(path)
  }
  return out
}

// Every command name the group modules declare: the keys of their command maps.
function declaredCommands(): string[] {
  const dir = resolve(__dirname)
  const names: string[] = []
  for (const file of readdirSync(dir).filter((name) => /^[a-zA-Z]+\.ts$/.test(name))) {
    const text = readFileSync(join(dir, file), 'utf8')
    for (const match of text.matchAll(/^ {2}'?([a-z_]+(?::[a-z_]+\|[a-z_]+)?)'?: Command</gm)) names.push(match[1])
  }
  return names
}

describe('the floor under every command', () => {
  const root = resolve(__dirname, '../..')
  const outside = shippedSources(root)
    .map((path) => relative(root, path))
    .filter((path) => !path.startsWith('services/host/') && !path.startsWith('build/'))
  const commands = declaredCommands()

  it('reads the command names off the declarations', () => {
    expect(commands).toEqual(expect.arrayContaining(['plugin:sql|execute', 'plugin:window|start_dragging', 'sync_now', 'cloud_copy_database', 'lock_vault']))
  })

  it('leaves the command names to services/host', () => {
    const quoted = (name: string) => new RegExp(`['"\`]${name.replace(/[|]/g, '\\|')}['"\`]`)
    const offenders = outside.flatMap((path) => {
      const text = readFileSync(join(root, path), 'utf8')
      const named = commands.filter((name) => quoted(name).test(text))
      if (/['"`]plugin:[a-z-]+\|/.test(text)) named.push('plugin:…')
      return named.length > 0 ? [`${path}: ${named.join(', ')}`] : []
    })
    expect(offenders).toEqual([])
  })

  it('leaves the IPC module to services/host and the WebDriver-only automation hook', () => {
    const offenders = outside
      .filter((path) => path !== 'services/ipc.ts' && path !== 'automation.ts')
      .filter((path) => /from ['"][./]*(services\/)?ipc['"]/.test(readFileSync(join(root, path), 'utf8')))
    expect(offenders).toEqual([])
  })

  it('keeps the record types in a leaf module and utils free of services', () => {
    const imports = (path: string) => [...readFileSync(join(root, path), 'utf8').matchAll(/^import\s[^;]*?from\s+['"]([^'"]+)['"]/gm)].map((m) => m[1])
    expect(imports('utils/records.ts')).toEqual([])
    const offenders = outside
      .filter((path) => path.startsWith('utils/'))
      .filter((path) => imports(path).some((from) => /(^|\/)services(\/|$)/.test(from)))
    expect(offenders).toEqual([])
  })

  it('gives the views their data through composables: from services they import types only', () => {
    const offenders = outside
      .filter((path) => path.startsWith('views/'))
      .filter((path) =>
        // One statement per match: the quotes of an earlier source end the span.
        [...readFileSync(join(root, path), 'utf8').matchAll(/^import\s+(type\s)?[^'"]*?from\s+['"]([^'"]+)['"]/gm)].some(
          (m) => m[1] === undefined && /(^|\/)services(\/|$)/.test(m[2]),
        ),
      )
    expect(offenders).toEqual([])
  })

  it('leaves the typed host calls to services, composables and the router guard', () => {
    const offenders = outside
      .filter((path) => !path.startsWith('services/') && !path.startsWith('composables/') && path !== 'router/guard.ts')
      .filter((path) => /^import (?!type )[^\n]* from ['"][./]*services\/host['"/]/m.test(readFileSync(join(root, path), 'utf8')))
    expect(offenders).toEqual([])
  })
})

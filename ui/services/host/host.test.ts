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

describe('the floor under every command', () => {
  const root = resolve(__dirname, '../..')
  const outside = shippedSources(root)
    .map((path) => relative(root, path))
    .filter((path) => !path.startsWith('services/host/') && path !== 'services/ipc.ts' && path !== 'automation.ts' && !path.startsWith('build/'))

  it('leaves the IPC module and command names to services/host', () => {
    const offenders = outside.filter((path) => {
      const text = readFileSync(join(root, path), 'utf8')
      return /from ['"][./]*(services\/)?ipc['"]/.test(text) || /['"`]plugin:[a-z-]+\|/.test(text)
    })
    expect(offenders).toEqual([])
  })
})

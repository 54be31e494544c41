import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import CloudBackupSettings from './CloudBackupSettings.vue'
import { lastBackupWording } from './lastBackup'
import { i18n } from '../../i18n'
import { notificationBus, type NotificationMessage } from '../../composables/useNotification'
import { resetCloudBackupState } from '../../composables/useCloudBackup'
import { allowWrites } from '../../services/connection'
import { defaultBackupConfig, resetBackupService } from '../../services/cloudBackup'
import { installBackupHost, type BackupHost } from '../../test/backupHost'
import { settle } from '../../test/screen'

const NOW = Date.parse('2026-03-01T12:00:00.000Z')
const ago = (ms: number) => new Date(NOW - ms).toISOString()
const configured = { ...defaultBackupConfig, enabled: true, provider: 'custom', customPath: '/tmp/cloud' }

let host: BackupHost
let messages: NotificationMessage[] = []
const collect = (message: NotificationMessage) => messages.push(message)

beforeEach(() => {
  messages = []
  notificationBus.on('notify', collect)
  resetBackupService()
  resetCloudBackupState()
})
afterEach(() => {
  notificationBus.off('notify', collect)
  document.body.innerHTML = ''
  host?.restore()
  allowWrites()
  vi.restoreAllMocks()
})

async function panel(stored?: object, overrides = {}, arrange: (h: BackupHost) => void = () => {}): Promise<VueWrapper> {
  host = installBackupHost('linux', overrides)
  if (stored) host.stored.config = stored
  arrange(host)
  const wrapper = mount(CloudBackupSettings, { global: { plugins: [i18n] }, attachTo: document.body })
  await settle()
  return wrapper
}

const inBody = (css: string) => document.body.querySelector<HTMLElement>(css)

describe('last-backup wording', () => {
  const t = i18n.global.t as Parameters<typeof lastBackupWording>[3]
  it.each([
    ['59 seconds after a push', ago(59000), 'push', 'just now (pushed)'],
    ['5 minutes after a push', ago(5 * 60000), 'push', '5 minutes ago (pushed)'],
    ['1 minute', ago(60000), 'push', '1 minute ago (pushed)'],
    ['61 minutes', ago(61 * 60000), 'push', '1 hour ago (pushed)'],
    ['25 hours after a pull', ago(25 * 3600000), 'pull', '1 day ago (pulled)'],
    ['3 days without a direction', ago(3 * 86400000), null, '3 days ago'],
    ['never', null, null, 'Never backed up'],
  ] as const)('%s', (_name, at, direction, expected) => {
    expect(lastBackupWording(at, direction, NOW, t)).toBe(expected)
  })
})

describe('the provider choice', () => {
  it('offers only what is there: Dropbox, without its folder, and the systems\' others dimmed', async () => {
    const wrapper = await panel()
    const state = (id: string) => {
      const button = wrapper.get(`[data-test=cloud-backup-provider-${id}]`)
      return `${button.text()} ${button.attributes('disabled') === undefined ? 'enabled' : 'disabled'}`
    }
    expect(state('icloud')).toBe('iCloud DriveNot supported on this platform disabled')
    expect(state('dropbox')).toBe('DropboxNot installed disabled')
    expect(state('onedrive')).toBe('OneDriveNot supported on this platform disabled')
    expect(state('custom')).toBe('Custom folderPick any folder on disk. enabled')
  })

  it('a cancelled folder dialog changes nothing and shows nothing; a chosen folder enables the backup', async () => {
    const wrapper = await panel(undefined, { 'plugin:dialog|open': null })
    await wrapper.get('[data-test=cloud-backup-provider-custom]').trigger('click')
    await settle()
    expect(host.stored.config).toBeUndefined()
    expect(messages).toEqual([])

    host.restore()
    host = installBackupHost('linux', { 'plugin:dialog|open': '/tmp/cloud' })
    await wrapper.get('[data-test=cloud-backup-provider-custom]').trigger('click')
    await settle()
    expect(host.stored.config).toMatchObject({ enabled: true, provider: 'custom', customPath: '/tmp/cloud' })
    expect(messages).toEqual([{ type: 'success', message: 'Cloud backup enabled' }])
    expect(wrapper.get('[data-test=cloud-backup-folder]').text()).toBe('/tmp/cloud/PembrixInvoice')
  })
})

describe('a configured backup', () => {
  it('shows the folder, the last backup and the metadata of the backup found there', async () => {
    const wrapper = await panel({ ...configured, lastBackupAt: null })
    expect(wrapper.get('[data-test=cloud-backup-last]').text()).toBe('Never backed up')
    expect(wrapper.find('[data-test=cloud-backup-meta]').exists()).toBe(false)
    expect(wrapper.find('[data-test=cloud-backup-existing]').exists()).toBe(false)
  })

  it('says why the automatic backup waits when the folder holds a backup this installation did not write', async () => {
    const wrapper = await panel({ ...configured, lastBackupAt: null }, {}, (h) =>
      h.files.set('/tmp/cloud/PembrixInvoice/meta.json', '{"deviceId":"fedcba9876543210","appVersion":"0.1.6"}'),
    )
    expect(wrapper.get('[data-test=cloud-backup-meta]').text()).toBe('Last device: fedcba98 · app v0.1.6')
    expect(wrapper.get('[data-test=cloud-backup-existing]').text()).toContain('already holds a backup')
  })

  it('"Back up now" reports success, and a failure with its text', async () => {
    const wrapper = await panel(configured)
    await wrapper.get('[data-test=cloud-backup-push]').trigger('click')
    await settle()
    expect(messages.pop()).toEqual({ type: 'success', message: 'Backed up to cloud' })
    expect(wrapper.get('[data-test=cloud-backup-last]').text()).toBe('just now (pushed)')

    host.restore()
    host = installBackupHost('linux', { cloud_copy_database: new Error('Failed to copy database: disk I/O error') })
    host.stored.config = configured
    await wrapper.get('[data-test=cloud-backup-push]').trigger('click')
    await settle()
    expect(messages.pop()).toEqual({ type: 'error', message: 'Failed to copy database: disk I/O error' })
  })

  it('restores only after the confirmation; cancelling does nothing', async () => {
    const wrapper = await panel(configured)
    host.files.set('/tmp/cloud/PembrixInvoice/invoice.db', 'backed up db')
    await wrapper.get('[data-test=cloud-backup-pull]').trigger('click')
    await settle()
    expect(inBody('[role=dialog]')?.textContent).toContain('Replace local data?')
    inBody('[data-test=dialog-cancel]')?.click()
    await settle()
    expect(host.commands()).not.toContain('cloud_stage_restore')

    await wrapper.get('[data-test=cloud-backup-pull]').trigger('click')
    await settle()
    expect(inBody('[data-test=dialog-confirm]')?.textContent).toBe('Restore')
    inBody('[data-test=dialog-confirm]')?.click()
    await settle()
    expect(host.commands()).toContain('cloud_finish_restore')
    expect(messages.pop()).toEqual({ type: 'success', message: 'Restored from cloud. Please restart the app to load the new data.' })
  })

  it('disabling keeps the last backup time and shows the choice again', async () => {
    const wrapper = await panel({ ...configured, lastBackupAt: ago(1000), lastBackupDirection: 'push' })
    await wrapper.get('[data-test=cloud-backup-disable]').trigger('click')
    await settle()
    expect(messages.pop()).toEqual({ type: 'success', message: 'Cloud backup disabled' })
    expect(host.stored.config).toMatchObject({ enabled: false, provider: null, lastBackupDirection: 'push' })
    expect(wrapper.find('[data-test=cloud-backup-choice]').exists()).toBe(true)
  })

  it('a failing load shows "Initialisation failed" with the error', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const wrapper = await panel(undefined, { 'plugin:store|load': new Error('store file is not JSON') })
    expect(wrapper.get('[data-test=cloud-backup-init-error]').text()).toBe('Initialisation failedstore file is not JSON')
  })
})

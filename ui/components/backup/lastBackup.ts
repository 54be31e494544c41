// The panel's wording of the last backup: how long ago, in whole minutes,
// hours or days, and in which direction ("5 minutes ago (pushed)").
import type { BackupDirection } from '../../services/cloudBackup'

type Translate = (key: string, named?: Record<string, unknown>, plural?: number) => string

const MINUTE = 60000
const HOUR = 3600000
const DAY = 86400000

export function lastBackupWording(
  lastBackupAt: string | null,
  direction: BackupDirection | null,
  nowMs: number,
  t: Translate,
): string {
  if (!lastBackupAt) return t('cloud_backup.never_synced')
  const ms = nowMs - new Date(lastBackupAt).getTime()
  const minutes = Math.floor(ms / MINUTE)
  const hours = Math.floor(ms / HOUR)
  const days = Math.floor(ms / DAY)
  let ago: string
  if (minutes < 1) ago = t('cloud_backup.just_now')
  else if (minutes < 60) ago = t('cloud_backup.minutes_ago', { count: minutes }, minutes)
  else if (hours < 24) ago = t('cloud_backup.hours_ago', { count: hours }, hours)
  else ago = t('cloud_backup.days_ago', { count: days }, days)
  const suffix = direction === 'push' ? `(${t('cloud_backup.pushed')})` : direction === 'pull' ? `(${t('cloud_backup.pulled')})` : ''
  return `${ago} ${suffix}`.trim()
}

// The host's backup-folder commands. Paths are absolute; the host checks no
// scope on them, so only paths the backup service built itself belong here.
import { callerOf, type Command, type NoArgs } from './call'

export type CloudCommands = {
  cloud_target_os: Command<NoArgs, string>
  cloud_ios_icloud_path: Command<NoArgs, string | null>
  cloud_mkdir: Command<{ path: string }, null>
  cloud_path_exists: Command<{ path: string }, boolean>
  cloud_read_text_file: Command<{ path: string }, string>
  cloud_write_text_file: Command<{ path: string; contents: string }, null>
  cloud_copy_file: Command<{ src: string; dest: string }, null>
  cloud_copy_database: Command<{ src: string; dest: string }, null>
  cloud_stage_restore: Command<{ src: string }, null>
  cloud_finish_restore: Command<NoArgs, null>
}

const call = callerOf<CloudCommands>()

/** The host's system as the backup service names it ("linux", "windows", …). */
export const cloudTargetOs = () => call('cloud_target_os')
/** The iCloud Drive folder on Apple systems; null elsewhere. */
export const cloudIosIcloudPath = () => call('cloud_ios_icloud_path')
/** Creates the directory with its missing parents. */
export const cloudMkdir = (path: string) => call('cloud_mkdir', { path })
export const cloudPathExists = (path: string) => call('cloud_path_exists', { path })
export const cloudReadTextFile = (path: string) => call('cloud_read_text_file', { path })
/** Writes the text, creating missing parent directories and replacing earlier content. */
export const cloudWriteTextFile = (path: string, contents: string) => call('cloud_write_text_file', { path, contents })
/** Copies `src` over `dest` and flushes it to disk. */
export const cloudCopyFile = (src: string, dest: string) => call('cloud_copy_file', { src, dest })
/** One consistent copy of the SQLite database `src`, renamed over `dest` once complete. */
export const cloudCopyDatabase = (src: string, dest: string) => call('cloud_copy_database', { src, dest })
/** Copies `src` beside the local database and checks it; the local database is not touched. */
export const cloudStageRestore = (src: string) => call('cloud_stage_restore', { src })
/** Puts the checked copy in place of the local database, which must be closed meanwhile. */
export const cloudFinishRestore = () => call('cloud_finish_restore')

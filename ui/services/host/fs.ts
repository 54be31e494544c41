// The file-system plug-in, within the scopes the main window is granted.
import { callerOf, type Command } from './call'

export interface DirEntry {
  name: string
  isDirectory: boolean
  isFile: boolean
  isSymlink: boolean
}

export type FsCommands = {
  'plugin:fs|exists': Command<{ path: string }, boolean>
  'plugin:fs|read_dir': Command<{ path: string }, DirEntry[]>
  'plugin:fs|remove': Command<{ path: string; options?: { recursive?: boolean } }, null>
  'plugin:fs|rename': Command<{ oldPath: string; newPath: string }, null>
  'plugin:fs|write_file': Command<{ path: string; data: number[] }, null>
}

const call = callerOf<FsCommands>()

export const exists = (path: string) => call('plugin:fs|exists', { path })
export const readDir = (path: string) => call('plugin:fs|read_dir', { path })
export const remove = (path: string) => call('plugin:fs|remove', { path })
/** Writes the bytes to the file, replacing earlier content. */
export const writeFile = (path: string, bytes: Uint8Array) => call('plugin:fs|write_file', { path, data: Array.from(bytes) })
/** Renames in one step, replacing `newPath` when it exists. */
export const rename = (oldPath: string, newPath: string) => call('plugin:fs|rename', { oldPath, newPath })

// The dialog plug-in: the system's open and save file choosers.
import { callerOf, type Command } from './call'

export interface DialogFilter {
  name: string
  extensions: string[]
}

export interface OpenDialogOptions {
  title?: string
  defaultPath?: string
  directory?: boolean
  /** Answers a list of paths instead of one. */
  multiple?: boolean
  filters?: DialogFilter[]
}

export interface SaveDialogOptions {
  title?: string
  /** A file name, or an absolute path whose folder the chooser opens in. */
  defaultPath?: string
  filters?: DialogFilter[]
}

export type DialogCommands = {
  'plugin:dialog|open': Command<{ options: OpenDialogOptions }, string | string[] | null>
  'plugin:dialog|save': Command<{ options: SaveDialogOptions }, string | null>
}

const call = callerOf<DialogCommands>()

/** The chosen file or folder (a list with `multiple`), or null when the user cancels. */
export const open = (options: OpenDialogOptions = {}) => call('plugin:dialog|open', { options })
/** The path to save to, or null when the user cancels. */
export const save = (options: SaveDialogOptions = {}) => call('plugin:dialog|save', { options })

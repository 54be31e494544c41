// The shell's application and path queries: the program's version and the
// per-user folders it resolves.
import { callerOf, type Command, type NoArgs } from './call'

export type BaseDirectory = 'appData' | 'home' | 'document' | 'temp'

export type AppCommands = {
  'plugin:app|version': Command<NoArgs, string>
  'plugin:path|resolve_directory': Command<{ directory: BaseDirectory; path?: string }, string>
}

const call = callerOf<AppCommands>()

/** The application version of the configuration ("0.1.7"). */
export const version = () => call('plugin:app|version')
/** The absolute path of a base directory, or of `path` inside it. */
export const resolveDirectory = (directory: BaseDirectory, path?: string) =>
  call('plugin:path|resolve_directory', path === undefined ? { directory } : { directory, path })

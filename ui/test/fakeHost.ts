// A scripted host for interface tests: answers IPC commands from a table and
// records every call, through the IPC module's transport seam.
import { setIpcTransport, type IpcArgs } from '../services/ipc'

export type FakeAnswer = unknown | ((args: IpcArgs) => unknown)

export interface FakeHost {
  calls: { command: string; args: IpcArgs }[]
  commands(): string[]
  restore(): void
}

/** A value answers the command; an Error rejects it with the error's message as host text. */
export function installFakeHost(answers: Record<string, FakeAnswer>): FakeHost {
  const calls: FakeHost['calls'] = []
  const restore = setIpcTransport(async (command, args) => {
    calls.push({ command, args })
    if (!(command in answers)) throw `Command ${command} not found`
    const answer = answers[command]
    const value = typeof answer === 'function' ? (answer as (a: IpcArgs) => unknown)(args) : answer
    if (value instanceof Error) throw value.message
    return value
  })
  return { calls, commands: () => calls.map((call) => call.command), restore }
}

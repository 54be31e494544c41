// Scripted hosts for interface tests, installed through the IPC module's
// transport seam. A fake answers commands by their entries in the host command
// map, so its handlers are typed by the same declarations the interface sends
// with: a command the interface no longer sends, or an argument it no longer
// passes, fails to compile here too.
import { setIpcTransport, type IpcArgs, type IpcTransport } from '../services/ipc'
import type { HostCommandName, HostHandlers } from '../services/host'

/** A command sent to a fake, as recorded. */
export interface HostCall {
  command: string
  args: IpcArgs
}

export interface TransportOptions {
  /** Sees every call first; may throw a text to make the call fail. */
  onCall?: (call: HostCall) => void
  /** Answers the commands without a handler of their own (another fake). */
  otherwise?: IpcTransport
}

/**
 * A transport that hands each call to its handler; a name without one goes to
 * `otherwise`, or is refused as the host refuses an unknown command.
 */
export function hostTransport(handlers: Partial<HostHandlers>, { onCall, otherwise }: TransportOptions = {}): IpcTransport {
  return async (command, args) => {
    onCall?.({ command, args })
    const handler = (handlers as Record<string, ((a: IpcArgs) => unknown) | undefined>)[command]
    if (handler) return handler(args)
    if (otherwise) return otherwise(command, args)
    throw `Command ${command} not found`
  }
}

type Answer<K extends HostCommandName> = Awaited<ReturnType<HostHandlers[K]>>

/** Computes a command's answer from its arguments; an Error rejects with its message. */
export type FakeHandler<K extends HostCommandName> = (args: Parameters<HostHandlers[K]>[0]) => Answer<K> | Error

/** Per command: its answer, a handler computing it, or an Error whose message is the host's failure text. */
export type FakeAnswers = { [K in HostCommandName]?: Answer<K> | FakeHandler<K> | Error }

export interface FakeHost {
  calls: HostCall[]
  commands(): string[]
  restore(): void
}

export function installFakeHost(answers: FakeAnswers): FakeHost {
  const calls: HostCall[] = []
  const handlers: Record<string, (args: IpcArgs) => unknown> = {}
  for (const [command, answer] of Object.entries(answers)) {
    handlers[command] = (args) => {
      const value = typeof answer === 'function' ? (answer as (a: IpcArgs) => unknown)(args) : answer
      if (value instanceof Error) throw value.message
      return value
    }
  }
  const restore = setIpcTransport(hostTransport(handlers as Partial<HostHandlers>, { onCall: (call) => calls.push(call) }))
  return { calls, commands: () => calls.map((call) => call.command), restore }
}

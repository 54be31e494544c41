// How a group of host commands is declared: one map from the command's name to
// its argument object and its answer. A group's typed functions send their
// commands through `callerOf`, and the test fakes answer the same maps through
// `HostHandlers` (./index.ts), so a renamed command or a changed argument
// breaks the build of both sides at once instead of failing at run time.
import { invoke, type IpcArgs } from '../ipc'

/** One command: the JSON object of its arguments and the value it answers. */
export interface Command<A extends IpcArgs, R> {
  args: A
  answer: R
}

/** A group's commands by name (declared as a type alias, so it has an index signature). */
export type CommandMap = Record<string, Command<IpcArgs, unknown>>

/** No arguments: the host is sent an empty object. */
export type NoArgs = Record<string, never>

type ArgsOf<C> = C extends Command<infer A, unknown> ? A : never
type AnswerOf<C> = C extends Command<IpcArgs, infer R> ? R : never

/** The argument list of a call: nothing for a command without arguments. */
type CallArgs<C> = NoArgs extends ArgsOf<C> ? [args?: ArgsOf<C>] : [args: ArgsOf<C>]

/** A sender bound to one group's map; rejects with the host's error text. */
export function callerOf<M extends CommandMap>() {
  return <K extends keyof M & string>(command: K, ...args: CallArgs<M[K]>): Promise<AnswerOf<M[K]>> =>
    invoke<AnswerOf<M[K]>>(command, args[0] ?? {})
}

/** A stand-in for one command: its answer, or a failure thrown as the host's text. */
export type Handler<C> = (args: ArgsOf<C>) => AnswerOf<C> | Promise<AnswerOf<C>>

export type HandlersOf<M extends CommandMap> = { [K in keyof M]: Handler<M[K]> }

// The one module that talks to the host. A call is `POST /__ipc/<command>` to
// the page's own origin with the JSON arguments as body; the host answers 200
// with the command's JSON value, or another status with the error text as a
// JSON string, which becomes the rejection of the returned promise.
// Inside the program's own web view the same request travels as a script
// message instead ([command, args] → {ok, value}, or a list of such pairs →
// a list of answers): it skips the network process. A reply too long for the
// host to hand over in one step of its main loop comes as {held, length,
// parts} instead, and the answer is read in that many parts, one message with
// the token each on the "pembrixAnswer" channel, answered in the order sent.

export type IpcArgs = Record<string, unknown>
export type IpcTransport = (command: string, args: IpcArgs) => Promise<unknown>

async function httpTransport(command: string, args: IpcArgs): Promise<unknown> {
  const response = await fetch(`/__ipc/${encodeURIComponent(command)}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  })
  const text = await response.text()
  let value: unknown = null
  if (text !== '') {
    try {
      value = JSON.parse(text)
    } catch {
      value = text
    }
  }
  if (!response.ok) {
    throw typeof value === 'string' ? value : JSON.stringify(value)
  }
  return value
}

interface MessageHandler {
  postMessage(message: string): Promise<string>
}

interface Envelope {
  ok: boolean
  value: unknown
}

interface QueuedCall {
  message: [string, IpcArgs]
  resolve: (value: unknown) => void
  reject: (reason: unknown) => void
}

function messageHandler(): MessageHandler | undefined {
  const w = globalThis as unknown as { webkit?: { messageHandlers?: { pembrix?: MessageHandler } } }
  return w.webkit?.messageHandlers?.pembrix
}

function settle(call: QueuedCall, answer: Envelope | undefined): void {
  if (!answer) call.reject('IPC answer missing')
  else if (answer.ok) call.resolve(answer.value)
  else call.reject(typeof answer.value === 'string' ? answer.value : JSON.stringify(answer.value))
}

// Calls made during one run of the page's script are sent together when it
// yields: one message [[command, args], …] answered by one list of
// envelopes in the same order. Each call is still its own command (a
// customer list still decrypts each field by its own decrypt_data), but a
// list of 5,000 fields crosses the process boundary once instead of 5,000 times.
let queued: QueuedCall[] = []

const HELD = '{"held":'

function heldAnswers(): MessageHandler | undefined {
  const w = globalThis as unknown as { webkit?: { messageHandlers?: { pembrixAnswer?: MessageHandler } } }
  return w.webkit?.messageHandlers?.pembrixAnswer
}

// The reply of a message, gathered from its parts when the host held it.
// Two parts are asked for at a time: the host takes the next one out while
// the one before travels, and no step of its main loop hands over more.
async function replyText(handler: MessageHandler, message: unknown): Promise<string> {
  const reply = await handler.postMessage(JSON.stringify(message))
  if (!reply.startsWith(HELD)) return reply
  const { held, length, parts } = JSON.parse(reply) as { held: string; length: number; parts: number }
  const channel = heldAnswers()
  if (!channel) throw 'IPC answer missing'
  const ask = () => {
    const part = channel.postMessage(held)
    part.catch(() => undefined) // awaited below; a part after a failed one is never waited for
    return part
  }
  const texts: string[] = []
  let next = ask()
  for (let i = 0; i < parts; i++) {
    const current = next
    if (i + 1 < parts) next = ask()
    texts.push(await current)
  }
  const text = texts.join('')
  if (text.length !== length) throw 'IPC answer missing'
  return text
}

async function flush(handler: MessageHandler): Promise<void> {
  const calls = queued
  queued = []
  try {
    if (calls.length === 1) {
      settle(calls[0], JSON.parse(await replyText(handler, calls[0].message)) as Envelope)
      return
    }
    const answers = JSON.parse(await replyText(handler, calls.map((c) => c.message))) as Envelope[]
    calls.forEach((call, i) => settle(call, answers[i]))
  } catch (error) {
    for (const call of calls) call.reject(error)
  }
}

/** The program's own transport: script messages inside its web view, POST elsewhere. */
export function hostTransport(command: string, args: IpcArgs): Promise<unknown> {
  const handler = messageHandler()
  if (!handler) return httpTransport(command, args)
  return new Promise((resolve, reject) => {
    queued.push({ message: [command, args], resolve, reject })
    if (queued.length === 1) queueMicrotask(() => void flush(handler))
  })
}

let transport: IpcTransport = hostTransport

/**
 * Told the name of each command as it is sent, or null when the host itself
 * was replaced; may answer a function to be called once the command has settled.
 */
export type CommandWatcher = (command: string | null) => (() => void) | void

// The data-access service's held search sets watch the commands that change
// the database or the key slot here, at the one place every call passes.
const watchers = new Set<CommandWatcher>()

/** Watches every command sent; answers the function that ends the watch. */
export function watchCommands(watcher: CommandWatcher): () => void {
  watchers.add(watcher)
  return () => watchers.delete(watcher)
}

/** Calls a host command; rejects with the host's error text. */
export function invoke<T = unknown>(command: string, args: IpcArgs = {}): Promise<T> {
  const settled: (() => void)[] = []
  for (const watcher of watchers) {
    const after = watcher(command)
    if (after) settled.push(after)
  }
  const answer = transport(command, args)
  if (settled.length > 0) {
    const tell = () => settled.forEach((after) => after())
    answer.then(tell, tell)
  }
  return answer as Promise<T>
}

/** Replaces the transport (tests only); returns a function restoring the previous one. */
export function setIpcTransport(next: IpcTransport): () => void {
  const previous = transport
  transport = next
  for (const watcher of watchers) watcher(null)
  return () => {
    transport = previous
    for (const watcher of watchers) watcher(null)
  }
}

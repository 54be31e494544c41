// The one module that talks to the host. A call is `POST /__ipc/<command>` to
// the page's own origin with the JSON arguments as body; the host answers 200
// with the command's JSON value, or another status with the error text as a
// JSON string, which becomes the rejection of the returned promise.
// Inside the program's own web view the same request travels as a script
// message instead ([command, args] → {ok, value}): it skips the network
// process, which makes the thousands of small calls of a customer list cheap.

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

function messageHandler(): MessageHandler | undefined {
  const w = globalThis as unknown as { webkit?: { messageHandlers?: { pembrix?: MessageHandler } } }
  return w.webkit?.messageHandlers?.pembrix
}

async function messageTransport(command: string, args: IpcArgs): Promise<unknown> {
  const handler = messageHandler()
  if (!handler) return httpTransport(command, args)
  const answer = JSON.parse(await handler.postMessage(JSON.stringify([command, args]))) as { ok: boolean; value: unknown }
  if (!answer.ok) throw typeof answer.value === 'string' ? answer.value : JSON.stringify(answer.value)
  return answer.value
}

let transport: IpcTransport = messageTransport

/** Calls a host command; rejects with the host's error text. */
export function invoke<T = unknown>(command: string, args: IpcArgs = {}): Promise<T> {
  return transport(command, args) as Promise<T>
}

/** Replaces the transport (tests only); returns a function restoring the previous one. */
export function setIpcTransport(next: IpcTransport): () => void {
  const previous = transport
  transport = next
  return () => {
    transport = previous
  }
}

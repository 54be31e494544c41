// The one module that talks to the host. A call is `POST /__ipc/<command>` to
// the page's own origin with the JSON arguments as body; the host answers 200
// with the command's JSON value, or another status with the error text as a
// JSON string, which becomes the rejection of the returned promise.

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

let transport: IpcTransport = httpTransport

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

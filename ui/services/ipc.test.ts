import { afterEach, describe, expect, it, vi } from 'vitest'
import { invoke } from './ipc'

type Handler = { postMessage: (m: string) => Promise<string> }
const g = globalThis as unknown as { webkit?: { messageHandlers: { pembrix: Handler } } }

afterEach(() => {
  delete g.webkit
  vi.unstubAllGlobals()
})

describe('invoke', () => {
  it('sends [command, args] as a script message inside the program and unwraps the answer', async () => {
    const postMessage = vi.fn(async (m: string) => {
      const [command, args] = JSON.parse(m)
      return command === 'encrypt_data'
        ? JSON.stringify({ ok: true, value: `sealed:${args.plaintext}` })
        : JSON.stringify({ ok: false, value: `Command ${command} not found` })
    })
    g.webkit = { messageHandlers: { pembrix: { postMessage } } }
    await expect(invoke('encrypt_data', { plaintext: 'Ada' })).resolves.toBe('sealed:Ada')
    await expect(invoke('Lock_vault')).rejects.toBe('Command Lock_vault not found')
    expect(postMessage).toHaveBeenCalledWith(JSON.stringify(['encrypt_data', { plaintext: 'Ada' }]))
  })

  it('falls back to POST /__ipc/<command> elsewhere, rejecting with the error text', async () => {
    const fetchMock = vi.fn(async (url: string) =>
      url.endsWith('/is_vault_unlocked')
        ? new Response('true', { status: 200 })
        : new Response(JSON.stringify('plugin barcode-scanner not found'), { status: 400 }),
    )
    vi.stubGlobal('fetch', fetchMock)
    await expect(invoke('is_vault_unlocked')).resolves.toBe(true)
    await expect(invoke('plugin:barcode-scanner|scan')).rejects.toBe('plugin barcode-scanner not found')
    expect(fetchMock.mock.calls[1][0]).toBe('/__ipc/plugin%3Abarcode-scanner%7Cscan')
  })
})

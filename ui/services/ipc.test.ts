import { afterEach, describe, expect, it, vi } from 'vitest'
import { invoke } from './ipc'

type Handler = { postMessage: (m: string) => Promise<string> }
const g = globalThis as unknown as { webkit?: { messageHandlers: { pembrix: Handler; pembrixAnswer?: Handler } } }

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

  it('sends the calls of one script run as one message and settles each by its own answer', async () => {
    const messages: unknown[] = []
    type Call = [string, { ciphertext?: string }]
    const answer = ([command, args]: Call) =>
      command === 'decrypt_data' && args.ciphertext !== 'broken'
        ? { ok: true, value: `plain:${args.ciphertext}` }
        : { ok: false, value: 'Decryption failed: bad tag' }
    const postMessage = vi.fn(async (m: string) => {
      const message = JSON.parse(m) as Call[] | Call
      messages.push(message)
      return JSON.stringify(Array.isArray(message[0]) ? (message as Call[]).map(answer) : answer(message as Call))
    })
    g.webkit = { messageHandlers: { pembrix: { postMessage } } }
    const answers = await Promise.allSettled(
      ['a', 'broken', 'c'].map((ciphertext) => invoke('decrypt_data', { ciphertext })),
    )
    expect(answers).toEqual([
      { status: 'fulfilled', value: 'plain:a' },
      { status: 'rejected', reason: 'Decryption failed: bad tag' },
      { status: 'fulfilled', value: 'plain:c' },
    ])
    expect(messages).toEqual([
      [['decrypt_data', { ciphertext: 'a' }], ['decrypt_data', { ciphertext: 'broken' }], ['decrypt_data', { ciphertext: 'c' }]],
    ])
    // A call made after the page yielded travels in a message of its own.
    await expect(invoke('decrypt_data', { ciphertext: 'd' })).resolves.toBe('plain:d')
    expect(messages[1]).toEqual(['decrypt_data', { ciphertext: 'd' }])
  })

  it('rejects every call of a message the bridge refuses', async () => {
    const postMessage = vi.fn(async () => {
      throw new Error('IPC is only accepted from the application\'s own page')
    })
    g.webkit = { messageHandlers: { pembrix: { postMessage } } }
    const answers = await Promise.allSettled([invoke('is_vault_unlocked'), invoke('get_device_id')])
    expect(answers.map((a) => a.status)).toEqual(['rejected', 'rejected'])
    expect(postMessage).toHaveBeenCalledTimes(1)
  })

  it('gathers a held reply from its parts and settles the calls as a direct reply would', async () => {
    const held = new Map<string, string>()
    let tokens = 0
    const long = 'x'.repeat(70000)
    const postMessage = vi.fn(async (m: string) => {
      const message = JSON.parse(m) as [string, unknown][] | [string, unknown]
      const answer = ([command]: [string, unknown]) =>
        command === 'lock_vault' ? { ok: false, value: 'refused' } : { ok: true, value: long }
      const text = JSON.stringify(Array.isArray(message[0]) ? (message as [string, unknown][]).map(answer) : answer(message as [string, unknown]))
      const token = `t${tokens++}`
      held.set(token, text)
      return JSON.stringify({ held: token, length: text.length, parts: Math.ceil(text.length / 30000) })
    })
    // Parts of 30,000 characters; the answer is gone with its last part.
    const parts: string[] = []
    const partMessage = vi.fn(async (token: string) => {
      parts.push(token)
      const text = held.get(token)
      if (text === undefined) throw new Error('no such held answer')
      if (text.length <= 30000) held.delete(token)
      else held.set(token, text.slice(30000))
      return text.slice(0, 30000)
    })
    g.webkit = { messageHandlers: { pembrix: { postMessage }, pembrixAnswer: { postMessage: partMessage } } }
    await expect(invoke('read_old_key')).resolves.toBe(long)
    const answers = await Promise.allSettled([invoke('read_old_key'), invoke('lock_vault')])
    expect(answers).toEqual([
      { status: 'fulfilled', value: long },
      { status: 'rejected', reason: 'refused' },
    ])
    expect(parts).toEqual(['t0', 't0', 't0', 't1', 't1', 't1'])
    expect(held.size).toBe(0)

    // A held answer the host no longer gives out rejects every call of its message.
    postMessage.mockImplementationOnce(async () => JSON.stringify({ held: 'gone', length: 10, parts: 1 }))
    const refused = await Promise.allSettled([invoke('read_old_key'), invoke('read_old_key')])
    expect(refused.map((a) => a.status)).toEqual(['rejected', 'rejected'])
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

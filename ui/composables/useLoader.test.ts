import { describe, expect, it, vi } from 'vitest'
import { useLoader } from './useLoader'

function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (cause: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

describe('useLoader', () => {
  it('drops an answer that arrives after a newer load', async () => {
    const first = deferred<string>()
    const second = deferred<string>()
    const fetch = vi.fn().mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise)
    const loader = useLoader<string, [string]>(fetch, '')
    const a = loader.load('month')
    const b = loader.load('year')
    second.resolve('year figures')
    expect(await b).toBe(true)
    first.resolve('month figures')
    expect(await a).toBe(false)
    expect(loader.data.value).toBe('year figures')
    expect(loader.loading.value).toBe(false)
    expect(loader.status.value).toBe('done')
  })

  it('keeps the previous data after a failed load and reports the error', async () => {
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {})
    const fetch = vi.fn().mockResolvedValueOnce([1, 2]).mockRejectedValueOnce(new Error('disk'))
    const loader = useLoader(fetch, [] as number[], 'load invoices')
    await loader.load()
    expect(await loader.load()).toBe(false)
    expect(loader.data.value).toEqual([1, 2])
    expect(loader.status.value).toBe('error')
    expect((loader.error.value as Error).message).toBe('disk')
    expect(spy).toHaveBeenCalledWith('Failed to load invoices:', expect.any(Error))
    spy.mockRestore()
  })

  it('drops the answer and the failure of a load cancelled while on its way', async () => {
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {})
    const answer = deferred<string>()
    const failure = deferred<string>()
    const fetch = vi.fn().mockReturnValueOnce(answer.promise).mockReturnValueOnce(failure.promise)
    const loader = useLoader<string>(fetch, 'before')
    const a = loader.load()
    loader.cancel()
    expect(loader.loading.value).toBe(false)
    expect(loader.status.value).toBe('idle')
    answer.resolve('late')
    expect(await a).toBe(false)
    const b = loader.load()
    loader.cancel()
    failure.reject(new Error('late failure'))
    expect(await b).toBe(false)
    expect(loader.data.value).toBe('before')
    expect(loader.status.value).toBe('idle')
    expect(spy).not.toHaveBeenCalled()
    spy.mockRestore()
  })
})

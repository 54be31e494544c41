import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope } from 'vue'
import { resultLocation, useGlobalSearch, type SearchFunction } from './useGlobalSearch'
import { useAuth } from './useAuth'
import type { SearchResult } from '../utils/records'

vi.mock('../services/search', () => ({ globalSearch: vi.fn(async () => []) }))

const ACME: SearchResult = { id: 5, type: 'customer', title: 'Acme', subtitle: 'Berlin' }
const INVOICE: SearchResult = { id: 12, type: 'invoice', title: 'INV-2025-0012', subtitle: 'Acme' }

function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (reason: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

const scope = effectScope()
function start(search: SearchFunction) {
  return scope.run(() => useGlobalSearch(search))!
}

beforeEach(() => {
  vi.useFakeTimers()
  useAuth().currentUser.value = { id: 3, name: 'Ada' }
})

afterEach(() => {
  vi.useRealTimers()
  useAuth().currentUser.value = null
  vi.restoreAllMocks()
})

describe('global search', () => {
  it.each([
    ['one character', 'a'],
    ['only blanks', '   '],
    ['nothing', ''],
  ])('searches nothing for %s and closes the list', async (_name, text) => {
    const search = vi.fn<SearchFunction>(async () => [ACME])
    const box = start(search)
    box.setQuery(text)
    await vi.advanceTimersByTimeAsync(1000)
    expect(search).not.toHaveBeenCalled()
    expect(box.isOpen.value).toBe(false)
    expect(box.loading.value).toBe(false)
  })

  it('searches 200 ms after the last keystroke, with the text and the user id', async () => {
    const search = vi.fn<SearchFunction>(async () => [ACME])
    const box = start(search)
    box.setQuery('ac')
    expect(box.loading.value).toBe(true)
    await vi.advanceTimersByTimeAsync(150)
    box.setQuery('acm')
    await vi.advanceTimersByTimeAsync(199)
    expect(search).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(search).toHaveBeenCalledExactlyOnceWith('acm', 3)
    expect(box.results.value).toEqual([ACME])
    expect(box.isOpen.value).toBe(true)
    expect(box.selectedIndex.value).toBe(-1)
    expect(box.loading.value).toBe(false)
  })

  it('searches a blank followed by one letter as those two characters', async () => {
    const search = vi.fn<SearchFunction>(async () => [])
    start(search).setQuery(' a')
    await vi.advanceTimersByTimeAsync(200)
    expect(search).toHaveBeenCalledWith(' a', 3)
  })

  it('opens the list on an empty answer', async () => {
    const box = start(async () => [])
    box.setQuery('zz')
    await vi.advanceTimersByTimeAsync(200)
    expect(box.isOpen.value).toBe(true)
    expect(box.results.value).toEqual([])
  })

  it('drops an answer for a text that is no longer in the box', async () => {
    const first = deferred<SearchResult[]>()
    const second = deferred<SearchResult[]>()
    const answers = [first.promise, second.promise]
    const box = start(() => answers.shift()!)
    box.setQuery('ac')
    await vi.advanceTimersByTimeAsync(200)
    box.setQuery('inv')
    await vi.advanceTimersByTimeAsync(200)
    second.resolve([INVOICE])
    await vi.advanceTimersByTimeAsync(0)
    first.resolve([ACME])
    await vi.advanceTimersByTimeAsync(0)
    expect(box.results.value).toEqual([INVOICE])
    expect(box.loading.value).toBe(false)
  })

  it('keeps loading while the current text still waits for its answer', async () => {
    const first = deferred<SearchResult[]>()
    const second = deferred<SearchResult[]>()
    const answers = [first.promise, second.promise]
    const box = start(() => answers.shift()!)
    box.setQuery('ac')
    await vi.advanceTimersByTimeAsync(200)
    box.setQuery('acm')
    await vi.advanceTimersByTimeAsync(200)
    first.resolve([ACME])
    await vi.advanceTimersByTimeAsync(0)
    expect(box.loading.value).toBe(true)
    expect(box.results.value).toEqual([])
    second.resolve([])
    await vi.advanceTimersByTimeAsync(0)
    expect(box.loading.value).toBe(false)
  })

  it('lowers the loading flag and shows no results when the search fails', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const box = start(async () => {
      throw 'Vault is locked'
    })
    box.setQuery('acme')
    await vi.advanceTimersByTimeAsync(200)
    expect(box.loading.value).toBe(false)
    expect(box.results.value).toEqual([])
    expect(box.isOpen.value).toBe(true)
    expect(console.error).toHaveBeenCalledWith('Global search failed:', 'Vault is locked')
  })

  it('searches nothing without a logged-in user and does not stay loading', async () => {
    useAuth().currentUser.value = null
    const search = vi.fn<SearchFunction>(async () => [ACME])
    const box = start(search)
    box.setQuery('acme')
    await vi.advanceTimersByTimeAsync(200)
    expect(search).not.toHaveBeenCalled()
    expect(box.loading.value).toBe(false)
    expect(box.isOpen.value).toBe(false)
  })

  it('drops the answer of a search that was closed meanwhile', async () => {
    const answer = deferred<SearchResult[]>()
    const box = start(() => answer.promise)
    box.setQuery('acme')
    await vi.advanceTimersByTimeAsync(200)
    box.close()
    answer.resolve([ACME])
    await vi.advanceTimersByTimeAsync(0)
    expect(box.isOpen.value).toBe(false)
    expect(box.results.value).toEqual([])
    expect(box.query.value).toBe('')
  })

  it('moves the selection down to the last row and up to none', async () => {
    const box = start(async () => [ACME, INVOICE])
    box.setQuery('ac')
    await vi.advanceTimersByTimeAsync(200)
    box.selectNext()
    box.selectNext()
    box.selectNext()
    expect(box.selectedIndex.value).toBe(1)
    expect(box.selectedResult()).toEqual(INVOICE)
    box.selectPrevious()
    box.selectPrevious()
    box.selectPrevious()
    expect(box.selectedIndex.value).toBe(-1)
    expect(box.selectedResult()).toBeUndefined()
  })
})

describe('resultLocation', () => {
  it.each([
    [ACME, { path: '/customers', query: { highlight: '5' } }],
    [INVOICE, '/invoices/12'],
    [{ id: 4, type: 'quote', title: 'Q', subtitle: '' } as SearchResult, '/quotes/4'],
  ])('opens %o at %o', (result, location) => {
    expect(resultLocation(result)).toEqual(location)
  })
})

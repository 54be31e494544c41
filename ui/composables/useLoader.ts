// Loading state for composables that fetch data: whether a load runs, its last
// error, and its answer. Only the newest load may change the state, so an answer
// that arrives after a newer request (a quick change of period, filter or query)
// is dropped instead of replacing newer data. A failed load keeps the previous data.
import { ref, shallowRef, type Ref, type ShallowRef } from 'vue'
import { latestAnswer } from '../utils/latestAnswer'

export type LoadStatus = 'idle' | 'loading' | 'done' | 'error'

export interface Loader<T, A extends unknown[]> {
  status: Ref<LoadStatus>
  loading: Ref<boolean>
  error: ShallowRef<unknown>
  data: ShallowRef<T>
  /** Runs the load; resolves true when its answer was taken, false when it failed or went stale. */
  load: (...args: A) => Promise<boolean>
  /** Makes every load still on its way stale (its answer is dropped) and lowers the loading flag. */
  cancel: () => void
}

export function useLoader<T, A extends unknown[] = []>(
  fetch: (...args: A) => Promise<T>,
  initial: T,
  what = 'load data',
): Loader<T, A> {
  const status = ref<LoadStatus>('idle')
  const loading = ref(false)
  const error = shallowRef<unknown>(null)
  const data = shallowRef<T>(initial) as ShallowRef<T>
  const turns = latestAnswer()

  async function load(...args: A): Promise<boolean> {
    const current = turns.take()
    status.value = 'loading'
    loading.value = true
    try {
      const answer = await fetch(...args)
      if (!current()) return false
      data.value = answer
      error.value = null
      status.value = 'done'
      return true
    } catch (cause) {
      if (!current()) return false
      console.error(`Failed to ${what}:`, cause)
      error.value = cause
      status.value = 'error'
      return false
    } finally {
      if (current()) loading.value = false
    }
  }

  function cancel(): void {
    turns.drop()
    if (loading.value) {
      loading.value = false
      status.value = 'idle'
    }
  }

  return { status, loading, error, data, load, cancel }
}

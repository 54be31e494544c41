// The shared state of a record list screen: the logged-in user's rows, loaded
// on demand, and the step every action ends with (run the call, log a failure
// under its own text, reload only after a success).
import { useAuth } from './useAuth'
import { useLoader } from './useLoader'

export function useDocumentList<T>(fetch: (userId: number) => Promise<T[]>, what: string) {
  const { currentUser } = useAuth()
  const list = useLoader(fetch, [] as T[], what)

  /** Replaces the rows by a fresh read; without a logged-in user nothing is read. */
  async function reload(): Promise<void> {
    const userId = currentUser.value?.id
    if (userId === undefined || userId === null) return
    await list.load(userId)
  }

  /** Runs an action; on failure logs `failure` with the cause and answers false. */
  async function act(call: () => Promise<unknown>, failure: string): Promise<boolean> {
    try {
      await call()
    } catch (cause) {
      console.error(failure, cause)
      return false
    }
    await reload()
    return true
  }

  return { rows: list.data, loading: list.loading, reload, act, currentUser }
}

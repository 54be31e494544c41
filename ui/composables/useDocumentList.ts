// The shared state of a record list screen: the logged-in user's rows, loaded
// on demand, and the step every action ends with (run the call, log a failure
// under its own text and tell the user its reason, reload only after a success).
import { ref } from 'vue'
import { useAuth } from './useAuth'
import { useLoader } from './useLoader'
import { useNotification } from './useNotification'
import { deleteFailedText, failureReason, saveFailedText } from './failureText'

export function useDocumentList<T>(fetch: (userId: number) => Promise<T[]>, what: string) {
  const { currentUser } = useAuth()
  const notify = useNotification()
  const list = useLoader(fetch, [] as T[], what)

  /** Replaces the rows by a fresh read; without a logged-in user nothing is read. */
  async function reload(): Promise<void> {
    const userId = currentUser.value?.id
    if (userId === undefined || userId === null) return
    await list.load(userId)
  }

  /**
   * Runs an action; on failure logs `failure` with the cause, shows the user the
   * failed deletion or change with its reason, and answers false.
   */
  async function act(call: () => Promise<unknown>, failure: string, kind: 'change' | 'delete' = 'change'): Promise<boolean> {
    try {
      await call()
    } catch (cause) {
      console.error(failure, cause)
      notify.error(kind === 'delete' ? deleteFailedText(cause) : saveFailedText(failureReason(cause)))
      return false
    }
    await reload()
    return true
  }

  return { rows: list.data, loading: list.loading, reload, act, currentUser }
}

/** The delete confirmation of a list: the row asked about and the dialog's open flag. */
export function useDeleteDialog<T extends { id: number }>(remove: (id: number) => Promise<unknown>) {
  const open = ref(false)
  let chosen: T | null = null

  function ask(row: T): void {
    chosen = row
    open.value = true
  }

  // The dialog has already closed itself; the list reloads once the call is done.
  function confirm(): void {
    if (chosen) void remove(chosen.id)
  }

  return { open, ask, confirm }
}

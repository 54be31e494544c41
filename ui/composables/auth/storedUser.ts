// The signed-in user as the record screens and the product suggestions know it:
// the `id` of the `User` stored under "user" at sign-in.
import { useAuth } from '../useAuth'

/** The stored user's id, or null when nothing usable is stored. */
export function storedUserId(): number | null {
  const id: unknown = useAuth().readStoredUser()?.id
  return typeof id === 'number' && Number.isFinite(id) ? id : null
}

/** The owner of the records a screen lists and creates: the stored user, else user 1. */
export function recordOwnerId(): number {
  return storedUserId() ?? 1
}

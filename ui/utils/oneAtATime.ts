// A user's action that must not run twice at once: a second press while it
// runs (a double click) is ignored rather than queued.

/** Wraps an action so that a call while an earlier one still runs does nothing. */
export function oneAtATime(action: () => Promise<void>): () => Promise<void> {
  let running = false
  return async () => {
    if (running) return
    running = true
    try {
      await action()
    } finally {
      running = false
    }
  }
}

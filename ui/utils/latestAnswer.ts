// "The latest answer wins": a load, search or switch that may be overtaken by a
// newer one takes a turn when it starts, and applies its answer only while that
// turn is still the newest, so a slow earlier answer never replaces a later one.

export interface LatestAnswer {
  /** Starts a turn; the answer says whether it is still the newest. */
  take(): () => boolean
  /** Makes every turn taken so far stale. */
  drop(): void
}

export function latestAnswer(): LatestAnswer {
  let newest = 0
  return {
    take() {
      const mine = ++newest
      return () => mine === newest
    },
    drop() {
      newest += 1
    },
  }
}

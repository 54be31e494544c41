// The start-up benchmark's finishing line. A program started to report its
// first painted screen offers the "firstPaint" message channel; the first
// screen calls reportFirstScreen once its content is on the page, and the
// report leaves two animation frames later, when that content has been drawn.
// Without the channel (always, outside the benchmark) this does nothing.

interface FirstPaintChannel {
  postMessage(message: string): void
}

let reported = false

export function reportFirstScreen(): void {
  const w = globalThis as unknown as { webkit?: { messageHandlers?: { firstPaint?: FirstPaintChannel } } }
  const channel = w.webkit?.messageHandlers?.firstPaint
  if (!channel || reported) return
  reported = true
  requestAnimationFrame(() => requestAnimationFrame(() => channel.postMessage('')))
}

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

const g = globalThis as unknown as { webkit?: { messageHandlers: { firstPaint?: { postMessage: (m: string) => void } } } }

/** Runs the animation frames by hand, so the test sees each one. */
let frames: FrameRequestCallback[] = []
function nextFrame(): void {
  const due = frames
  frames = []
  for (const callback of due) callback(0)
}

beforeEach(() => {
  vi.resetModules()
  vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback))
})

afterEach(() => {
  delete g.webkit
  frames = []
  vi.unstubAllGlobals()
})

describe('reportFirstScreen', () => {
  it('reports once, two frames after the first call, however often it is called', async () => {
    const postMessage = vi.fn()
    g.webkit = { messageHandlers: { firstPaint: { postMessage } } }
    const { reportFirstScreen } = await import('./firstPaint')

    reportFirstScreen()
    reportFirstScreen()
    nextFrame()
    expect(postMessage).not.toHaveBeenCalled()
    nextFrame()
    expect(postMessage).toHaveBeenCalledTimes(1)
    reportFirstScreen()
    nextFrame()
    nextFrame()
    expect(postMessage).toHaveBeenCalledTimes(1)
  })

  it('does nothing and asks for no frame when the program offers no channel', async () => {
    g.webkit = { messageHandlers: {} }
    const { reportFirstScreen } = await import('./firstPaint')
    reportFirstScreen()
    delete g.webkit
    reportFirstScreen()
    expect(frames).toHaveLength(0)
  })
})

// A small W3C WebDriver client for WebKitWebDriver, enough to drive the real
// program: sessions, navigation, scripts, elements, keys and screenshots.

export class WebDriverError extends Error {
  constructor(status, value) {
    super(`${value?.error ?? status}: ${value?.message ?? ''}`)
    this.value = value
  }
}

export class Session {
  constructor(base, id) {
    this.base = base
    this.id = id
  }

  async cmd(method, path, body) {
    const response = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    const json = await response.json()
    if (!response.ok) throw new WebDriverError(response.status, json.value)
    return json.value
  }

  navigate(url) {
    return this.cmd('POST', '/url', { url })
  }
  url() {
    return this.cmd('GET', '/url')
  }
  title() {
    return this.cmd('GET', '/title')
  }
  // Runs an async function body in the page; `args` arrive as `arguments`, and
  // the body calls `done(value)` (the last argument) to answer.
  executeAsync(body, args = []) {
    return this.cmd('POST', '/execute/async', { script: body, args })
  }
  execute(body, args = []) {
    return this.cmd('POST', '/execute/sync', { script: body, args })
  }
  async find(css) {
    const el = await this.cmd('POST', '/element', { using: 'css selector', value: css })
    return Object.values(el)[0]
  }
  async findAll(css) {
    const els = await this.cmd('POST', '/elements', { using: 'css selector', value: css })
    return els.map((e) => Object.values(e)[0])
  }
  click(el) {
    return this.cmd('POST', `/element/${el}/click`, {})
  }
  type(el, text) {
    return this.cmd('POST', `/element/${el}/value`, { text })
  }
  text(el) {
    return this.cmd('GET', `/element/${el}/text`)
  }
  windowRect() {
    return this.cmd('GET', '/window/rect')
  }
  setWindowRect(rect) {
    return this.cmd('POST', '/window/rect', rect)
  }
  actions(actions) {
    return this.cmd('POST', '/actions', { actions })
  }
  setTimeouts(timeouts) {
    return this.cmd('POST', '/timeouts', timeouts)
  }
  screenshot() {
    return this.cmd('GET', '/screenshot')
  }
  async close() {
    try {
      await fetch(`${this.base}/session/${this.id}`, { method: 'DELETE' })
    } catch {
      // the program may already be gone
    }
  }
}

export async function newSession(base, capabilities) {
  const response = await fetch(`${base}/session`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ capabilities: { alwaysMatch: capabilities } }),
  })
  const json = await response.json()
  if (!response.ok) throw new WebDriverError(response.status, json.value)
  return new Session(base, json.value.sessionId)
}

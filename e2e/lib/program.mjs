// Starts the real program under WebKitWebDriver with a data folder of its
// own (HOME and the XDG variables point into a fresh temporary folder), and
// offers the page's own IPC to tests.
import { spawn } from 'node:child_process'
import fs from 'node:fs'
import net from 'node:net'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { newSession } from './webdriver.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
export const repoRoot = path.resolve(here, '..', '..')
export const programPath = process.env.PEMBRIX_BINARY ?? path.join(repoRoot, 'build', 'pembrix')
export const ORIGIN = 'pembrix://localhost'

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer()
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
    server.on('error', reject)
  })
}

/**
 * Whether process `pid` itself listens on TCP `port`. A free port found a
 * moment earlier may be taken by another test run's driver or server before
 * ours binds it; a look at /proc tells our own listener from a stranger.
 */
export function listensOn(pid, port) {
  const hexPort = port.toString(16).toUpperCase().padStart(4, '0')
  const inodes = new Set()
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    let text = ''
    try {
      text = fs.readFileSync(table, 'utf8')
    } catch {
      continue
    }
    for (const line of text.split('\n').slice(1)) {
      const f = line.trim().split(/\s+/)
      // local address, state 0A (listening), inode
      if (f.length >= 10 && f[1].endsWith(`:${hexPort}`) && f[3] === '0A') inodes.add(f[9])
    }
  }
  if (inodes.size === 0) return false
  let fds = []
  try {
    fds = fs.readdirSync(`/proc/${pid}/fd`)
  } catch {
    return false
  }
  return fds.some((fd) => {
    try {
      const m = /^socket:\[(\d+)\]$/.exec(fs.readlinkSync(`/proc/${pid}/fd/${fd}`))
      return m !== null && inodes.has(m[1])
    } catch {
      return false
    }
  })
}

class ExitedEarly extends Error {}

async function waitForDriver(base, port, child) {
  for (let i = 0; i < 200; i++) {
    if (child.exitCode !== null || child.signalCode !== null) throw new ExitedEarly('WebKitWebDriver exited early')
    if (listensOn(child.pid, port)) {
      try {
        const r = await fetch(`${base}/status`)
        if (r.ok) return
      } catch {
        // not answering yet
      }
    }
    await new Promise((r) => setTimeout(r, 50))
  }
  throw new Error('WebKitWebDriver did not start')
}

/** The ids of the processes whose parent is `pid`. */
export function childPids(pid) {
  try {
    return fs
      .readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8')
      .trim()
      .split(/\s+/)
      .filter(Boolean)
      .map(Number)
  } catch {
    return []
  }
}

/** Every process below `pid`, parents before their children. */
function descendants(pid) {
  return childPids(pid).flatMap((child) => [child, ...descendants(child)])
}


// Every temporary home of this test process. A home outlives a restart of the
// program within one file, so homes go when the process ends, not on close.
const homes = new Set()
function removeHomes() {
  for (const root of homes) {
    // A web process that is still exiting may add to its shader cache while the
    // folder goes; retry, and never let clearing up fail a run whose tests passed.
    try {
      fs.rmSync(root, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 })
    } catch (error) {
      console.error(`Could not remove ${root}: ${error.message}`)
    }
  }
  homes.clear()
}
process.on('exit', removeHomes)
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.once(signal, () => {
    removeHomes()
    process.kill(process.pid, signal)
  })
}

/** A temporary home with the XDG folders the program reads; removed when the test process ends. */
export function makeHome(prefix = 'pembrix-e2e-') {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), prefix))
  homes.add(root)
  const env = {
    HOME: path.join(root, 'home'),
    XDG_DATA_HOME: path.join(root, 'data'),
    XDG_CONFIG_HOME: path.join(root, 'config'),
    XDG_CACHE_HOME: path.join(root, 'cache'),
    XDG_RUNTIME_DIR: path.join(root, 'runtime'),
    TMPDIR: path.join(root, 'tmp'),
  }
  for (const dir of Object.values(env)) fs.mkdirSync(dir, { recursive: true, mode: 0o700 })
  return { root, env, dataDir: path.join(env.XDG_DATA_HOME, 'com.pembrix.invoice') }
}

/** The process id of the program running with `home`'s data folder. */
export function programPid(home) {
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      if (fs.readlinkSync(`/proc/${entry}/exe`) !== fs.realpathSync(programPath)) continue
      if (fs.readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').includes(`XDG_DATA_HOME=${home.env.XDG_DATA_HOME}`)) {
        return Number(entry)
      }
    } catch {
      // gone, or not ours to read
    }
  }
  throw new Error('the program is not running')
}

/**
 * The driver starts the program as its child, so only the driver sees how it
 * ended; this script in between starts it and writes its exit status (128 +
 * the signal when a signal ended it) into `file`.
 */
function exitRecorder(home, file) {
  const script = path.join(home.root, 'record-exit.sh')
  const quote = (text) => `'${text.replaceAll("'", `'\\''`)}'`
  fs.writeFileSync(script, `#!/bin/sh\n${quote(programPath)} "$@"\necho $? > ${quote(file)}\n`, { mode: 0o700 })
  return script
}

/**
 * Starts the program (`args` after its --automation). Returns { session,
 * dataDir, invoke, reload, close, kill, exitStatus }; the first page, like
 * every later `session.navigate` and `reload`, has its automation hook when
 * this answers. `invoke(command, args)`
 * calls the host through the page's own IPC and answers {ok, value}. With
 * `recordExit`, `exitStatus()` waits for the program to end and answers its
 * exit status.
 */
export async function startProgram({ home = makeHome(), path: startPath = '/', recordExit = false, args = [] } = {}) {
  const statusFile = path.join(home.root, 'exit-status')
  fs.rmSync(statusFile, { force: true })
  const binary = recordExit ? exitRecorder(home, statusFile) : programPath
  let driver
  let base
  // A driver that finds its port taken (by another run, between our look and
  // its start) ends at once; it is started again on another port. Until it
  // listens itself nothing is sent, so a session never goes to a stranger's
  // driver, which --replace-on-new-session would make close its program.
  for (let attempt = 1; ; attempt++) {
    const port = await freePort()
    base = `http://127.0.0.1:${port}`
    driver = spawn('WebKitWebDriver', [`--port=${port}`, '--replace-on-new-session'], {
      env: { ...process.env, ...home.env },
      stdio: ['ignore', 'ignore', 'pipe'],
    })
    let driverErr = ''
    driver.stderr.on('data', (d) => (driverErr += d))
    try {
      await waitForDriver(base, port, driver)
      break
    } catch (e) {
      driver.kill()
      if (e instanceof ExitedEarly && attempt < 5) continue
      throw new Error(`${e.message}: ${driverErr}`)
    }
  }
  const session = await newSession(base, {
    browserName: 'pembrix',
    'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
  })
  // A navigation answers once the new document has loaded, but the hook comes
  // later, from a chunk imported after the mount: every navigation of a
  // journey waits for it, so the next step finds it.
  const load = session.navigate.bind(session)
  session.navigate = async (url) => {
    await load(url)
    await waitForHook(session)
  }
  await session.navigate(ORIGIN + startPath)

  const program = {
    home,
    session,
    dataDir: home.dataDir,
    /** Reloads the page and waits for the new page's hook. */
    reload() {
      return leavePage(program, () => session.execute('location.reload()'))
    },
    async invoke(command, args = {}) {
      return session.executeAsync(
        `const [command, args, done] = arguments;
         fetch('/__ipc/' + encodeURIComponent(command), {
           method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(args)
         }).then(async r => done({ ok: r.ok, value: JSON.parse(await r.text() || 'null') }))
           .catch(e => done({ ok: false, value: 'fetch failed: ' + e }))`,
        [command, args],
      )
    },
    async exitStatus({ timeout = 60000 } = {}) {
      if (!recordExit) throw new Error('the program was started without recordExit')
      const text = await waitFor(() => fs.existsSync(statusFile) && fs.readFileSync(statusFile, 'utf8').trim(), {
        timeout,
        what: 'the program to end',
      })
      return Number(text)
    },
    async close() {
      await session.close()
      driver.kill()
      await new Promise((r) => (driver.exitCode !== null ? r() : driver.on('exit', r)))
    },
    /**
     * Kills the program and its web processes with SIGKILL at once, as a
     * crash or a power cut would end them, then ends the driver.
     */
    async kill() {
      const victims = descendants(driver.pid)
      for (const pid of victims) {
        try {
          process.kill(pid, 'SIGKILL')
        } catch {
          // already gone
        }
      }
      driver.kill('SIGKILL')
      await new Promise((r) => (driver.exitCode !== null || driver.signalCode !== null ? r() : driver.on('exit', r)))
      return victims.length
    },
  }
  return program
}

// Generous: on a loaded machine the hook's chunk may take many seconds.
const HOOK_TIMEOUT = 60000

/** Waits until the page in `session` offers the automation hook (`window.__pembrix`). */
export function waitForHook(session) {
  return waitFor(() => session.execute('return !!window.__pembrix'), { timeout: HOOK_TIMEOUT, what: 'the automation hook' })
}

/**
 * Runs `action`, which makes the page itself leave (a reload button, a link
 * to another document), and waits for the next page's hook. The page about
 * to go is marked first: until the mark is gone the old page, hook and all,
 * is still the one answering.
 */
export async function leavePage(program, action) {
  await program.session.execute('window.__pembrixLeaving = true')
  await action()
  await waitFor(() => program.session.execute('return !window.__pembrixLeaving && !!window.__pembrix'), {
    timeout: HOOK_TIMEOUT,
    what: 'the next page and its automation hook',
  })
}

/** Polls `check` until it answers a truthy value. */
export async function waitFor(check, { timeout = 10000, interval = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeout
  let last
  while (Date.now() < end) {
    try {
      last = await check()
      if (last) return last
    } catch (e) {
      last = e
    }
    await new Promise((r) => setTimeout(r, interval))
  }
  throw new Error(`timed out waiting for ${what}: ${last}`)
}

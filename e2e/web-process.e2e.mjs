// The page's web process can end under the program (a crash: the virtual
// display's software renderer crashes it now and then; or its memory). The
// window must not stay blank: the program loads the page again in a new web
// process, but gives up on a page that takes its process down again and
// again. Driven without WebDriver, whose session ends with the web process.
import { test, after } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import fs from 'node:fs'
import { childPids, makeHome, programPath, waitFor } from './lib/program.mjs'

let program
after(() => program?.kill('SIGKILL'))

const webProcesses = (pid) =>
  childPids(pid).filter((child) => {
    try {
      return fs.readFileSync(`/proc/${child}/comm`, 'utf8').startsWith('WebKitWebProces')
    } catch {
      return false
    }
  })

// A web process runs the page's script once it has JavaScript compiler
// threads. Killed before that, while the program still waits for its
// launch, WebKit ends the program itself, which is not what is tried here.
function runsThePage(pid) {
  try {
    return fs.readdirSync(`/proc/${pid}/task`).some((t) => fs.readFileSync(`/proc/${pid}/task/${t}/comm`, 'utf8').startsWith('JITWorker'))
  } catch {
    return false
  }
}

test('a page whose web process ended is loaded again, a few times in a row at most', async () => {
  const home = makeHome('pembrix-web-process-')
  program = spawn(programPath, [], { env: { ...process.env, ...home.env }, stdio: ['ignore', 'ignore', 'pipe'] })
  let log = ''
  program.stderr.on('data', (d) => (log += d))
  const reloads = () => log.split('\n').filter((l) => l.includes('web process crashed; loading the page again')).length

  const running = (gone) =>
    waitFor(() => webProcesses(program.pid).find((pid) => pid !== gone && runsThePage(pid)), {
      timeout: 60000,
      what: 'a web process running the page',
    })
  let web = await running()
  // Three in a row come back, each in a process of its own.
  for (let crash = 1; crash <= 3; crash++) {
    process.kill(web, 'SIGKILL')
    await waitFor(() => reloads() === crash, { timeout: 20000, what: `the page loaded again after crash ${crash}` })
    web = await running(web)
  }
  // The fourth within seconds of the last is left: the page keeps failing.
  process.kill(web, 'SIGKILL')
  await waitFor(() => log.includes('web process crashed again; the page is not loaded again'), {
    timeout: 20000,
    what: 'the program giving up',
  })
  assert.equal(reloads(), 3)
  assert.equal(program.exitCode, null, 'the program itself keeps running')

  program.kill('SIGTERM')
  const status = await new Promise((resolve) => program.on('exit', (code) => resolve(code)))
  assert.equal(status, 0)
  program = undefined
})

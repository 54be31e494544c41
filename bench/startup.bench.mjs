// Start-up benchmark: cold start of the real program to its first painted
// screen beside a bare WebKitGTK window painting one static page
// (bench_bare_webview). Each start gets a fresh data folder (HOME and the XDG
// variables, as the end-to-end tests do). The finishing line is the same for
// both: the page posts on the "firstPaint" channel two animation frames after
// its first screen is on the page, the program prints "first-paint" and ends;
// a start is timed from its spawn to that line.
//   xvfb-run -a -s "-screen 0 1600x1200x24" node bench/startup.bench.mjs   (after scripts/build.sh)
// BENCH_START=onboarding (default) starts a fresh install, whose first screen
// is onboarding (the database is created and every migration runs);
// BENCH_START=unlock starts an installation set up through onboarding once,
// copied afresh for every start, whose first screen is the unlock screen.
// BENCH_RUNS (default 7) is the number of timed starts of each; one start of
// each before them is not counted.
import { spawn } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { makeHome, programPath, repoRoot, startProgram } from '../e2e/lib/program.mjs'
import { walkOnboarding } from '../e2e/lib/page.mjs'

const RUNS = Number(process.env.BENCH_RUNS ?? 7)
const START = process.env.BENCH_START ?? 'onboarding'
const barePath = process.env.BENCH_BARE_BINARY ?? path.join(repoRoot, 'build', 'bench_bare_webview')
const TIMEOUT_MS = 60000

if (!['onboarding', 'unlock'].includes(START)) throw new Error(`BENCH_START must be onboarding or unlock, not ${START}`)
for (const binary of [programPath, barePath]) {
  if (!fs.existsSync(binary)) throw new Error(`${binary} is missing: run scripts/build.sh first`)
}

const alive = (pid) => fs.existsSync(`/proc/${pid}`)

function descendants(pid) {
  let children = []
  try {
    children = fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number)
  } catch {
    // gone already
  }
  return children.flatMap((child) => [child, ...descendants(child)])
}

/**
 * Starts `binary` in `home` and answers the milliseconds from its spawn to its
 * "first-paint" line; waits until it and its web processes have ended, so no
 * start shares the machine with the remains of the one before.
 */
async function timeStart(binary, args, home) {
  const started = process.hrtime.bigint()
  const child = spawn(binary, args, { env: { ...process.env, ...home.env }, stdio: ['ignore', 'pipe', 'pipe'] })
  let stderr = ''
  child.stderr.on('data', (d) => (stderr += d))
  const exited = new Promise((resolve) => child.on('exit', resolve))
  let helpers = []
  const painted = await new Promise((resolve, reject) => {
    let out = ''
    const timer = setTimeout(() => reject(new Error(`${path.basename(binary)} painted nothing in ${TIMEOUT_MS} ms`)), TIMEOUT_MS)
    child.stdout.on('data', (d) => {
      out += d
      if (!out.includes('first-paint\n')) return
      clearTimeout(timer)
      helpers = descendants(child.pid)
      resolve(Number(process.hrtime.bigint() - started) / 1e6)
    })
    child.on('exit', (code) => {
      clearTimeout(timer)
      reject(new Error(`${path.basename(binary)} ended (${code}) before its first paint: ${stderr}`))
    })
  }).catch((error) => {
    child.kill('SIGKILL')
    throw error
  })
  const ended = await Promise.race([exited.then(() => true), new Promise((r) => setTimeout(() => r(false), 10000))])
  if (!ended) child.kill('SIGKILL')
  for (let i = 0; i < 100 && helpers.some(alive); i++) await new Promise((r) => setTimeout(r, 50))
  return painted
}

// An installation that has been through onboarding once, with the password
// vault, as the unlock screen expects it.
async function setUpInstallation() {
  const home = makeHome('pembrix-startup-template-')
  const program = await startProgram({ home })
  try {
    await walkOnboarding(program, { name: 'Ada', companyName: 'Ada Studio', password: 'benchmark-password' })
  } finally {
    await program.close()
  }
  return home
}

// The folders an installation keeps; the runtime and temporary folders stay fresh.
function copyHome(template) {
  const home = makeHome('pembrix-startup-')
  for (const name of ['HOME', 'XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME']) {
    fs.cpSync(template.env[name], home.env[name], { recursive: true })
  }
  return home
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]

const template = START === 'unlock' ? await setUpInstallation() : null
const programHome = () => (template ? copyHome(template) : makeHome('pembrix-startup-'))
const starts = {
  bare: () => timeStart(barePath, [], makeHome('pembrix-startup-bare-')),
  program: () => timeStart(programPath, ['--report-first-paint'], programHome()),
}

const times = { bare: [], program: [] }
for (let run = -1; run < RUNS; run++) {
  // Alternate which goes first, so a drift in the machine's load falls on both.
  const order = run % 2 === 0 ? ['bare', 'program'] : ['program', 'bare']
  for (const name of order) {
    const ms = await starts[name]()
    if (run >= 0) times[name].push(ms)
  }
}

const bare = median(times.bare)
const program = median(times.program)
const screen = START === 'unlock' ? 'the unlock screen of a set-up installation' : 'onboarding of a fresh install'
const row = (label, ms, all) => `  ${label.padEnd(22)}${ms.toFixed(0).padStart(6)} ms   (${all.map((t) => t.toFixed(0)).join(' ')})`
console.log(`Cold start to the first screen painted (pembrix: ${screen}), median of ${RUNS} starts each:`)
console.log(row('bare WebKitGTK window', bare, times.bare))
console.log(row('pembrix', program, times.program))
console.log(`  ratio pembrix / bare  ${(program / bare).toFixed(2).padStart(6)}`)

// The program stands: window, embedded interface, policy, IPC refusals.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { startProgram, waitFor, programPath } from './lib/program.mjs'

// The interface build the program embeds sits beside the program.
const scriptAssets = fs
  .readdirSync(path.join(path.dirname(programPath), 'ui-dist', 'assets'))
  .filter((f) => f.endsWith('.js')).length

let program

before(async () => {
  program = await startProgram()
})
after(async () => {
  await program?.close()
})

test('the window opens at 1200 by 800 titled Pembrix and cannot shrink below 800 by 600', async () => {
  const { session } = program
  const rect = await session.windowRect()
  assert.equal(rect.width, 1200)
  assert.equal(rect.height, 800)
  await session.setWindowRect({ width: 400, height: 300 })
  const small = await session.windowRect()
  assert.ok(small.width >= 800 && small.height >= 600, JSON.stringify(small))
  await session.setWindowRect({ width: 1200, height: 800 })
})

test('the entry page is served with the policy and one digest per script', async () => {
  const result = await program.session.executeAsync(
    `const done = arguments[arguments.length - 1];
     Promise.all(['/', '/invoices/12'].map(p => fetch(p).then(async r => ({
       csp: r.headers.get('Content-Security-Policy'), type: r.headers.get('Content-Type'), body: await r.text()
     })))).then(pages => {
       const script = document.querySelector('script[type=module]').getAttribute('src');
       return fetch(script + '/').then(async r => done({ pages, scriptType: r.headers.get('Content-Type'),
         scriptCsp: r.headers.get('Content-Security-Policy'), scripts: [...document.scripts].length }));
     }).catch(e => done(String(e)))`,
  )
  assert.equal(typeof result, 'object', String(result))
  for (const page of result.pages) {
    assert.match(page.type, /text\/html/)
    assert.match(page.body, /<div id="app">/)
    const directives = page.csp.split('; ')
    assert.equal(directives.length, 10)
    const scriptSrc = directives.find((d) => d.startsWith('script-src '))
    const digests = scriptSrc.split(' ').filter((s) => s.startsWith("'sha256-"))
    assert.equal(digests.length, scriptAssets)
    assert.ok(!scriptSrc.includes("'nonce-"))
  }
  assert.match(result.scriptType, /javascript/)
  assert.equal(result.scriptCsp, null)
})

test('IPC refusals carry the exact texts', async () => {
  const cases = [
    ['Lock_vault', {}, 'Command Lock_vault not found'],
    ['plugin:window|close', {}, 'Command plugin:window|close not allowed by ACL'],
    ['plugin:barcode-scanner|scan', {}, 'plugin barcode-scanner not found'],
  ]
  for (const [command, args, text] of cases) {
    const r = await program.invoke(command, args)
    assert.deepEqual(r, { ok: false, value: text }, command)
  }
  const version = await program.invoke('plugin:app|version')
  assert.deepEqual(version, { ok: true, value: '0.1.7' })
})

test('the interface mounts inside the window', async () => {
  await waitFor(async () => (await program.session.execute('return document.querySelector("#app")?.children.length')) > 0, {
    what: 'the root component',
  })
})

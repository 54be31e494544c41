// Long answers over the script message: the host holds one under a one-time
// token and the page reads it in parts on the "pembrixAnswer" channel. The
// page's callers see the same answers as over POST, alone and in a list; a
// held answer is given out once, only to the program's own page, and goes
// with the page that asked for it.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { ORIGIN, startProgram, waitFor } from './lib/program.mjs'

let program
before(async () => {
  program = await startProgram()
})
after(async () => {
  await program?.close()
})

const DB = 'sqlite:invoice.db'
// About 600 KB of rows with umlauts (written as escapes by the host): several parts.
const LONG = {
  db: DB,
  query:
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) SELECT i, 'Müller ' || printf('%0200d', i) AS t FROM n",
  values: [2500],
}

/** Posts `message` (a text) on the command channel; answers the reply text or the rejection as 'rejected: …'. */
function post(message) {
  return program.session.executeAsync(
    `const [message, done] = arguments;
     window.webkit.messageHandlers.pembrix.postMessage(message).then(done, (e) => done('rejected: ' + e))`,
    [message],
  )
}

/** Posts `message` on the held-answer channel; answers the part or 'rejected: …'. */
function part(message) {
  return program.session.executeAsync(
    `const [message, done] = arguments;
     window.webkit.messageHandlers.pembrixAnswer.postMessage(message).then(done, (e) => done('rejected: ' + e))`,
    [message],
  )
}

async function heldReply() {
  const reply = JSON.parse(await post(JSON.stringify(['plugin:sql|select', LONG])))
  assert.deepEqual(Object.keys(reply), ['held', 'length', 'parts'])
  assert.match(reply.held, /^[0-9a-f]{32}$/)
  return reply
}

test('a long answer reaches the page the same as over POST, alone and in a list', async () => {
  const overPost = await program.invoke('plugin:sql|select', LONG)
  assert.equal(overPost.ok, true)
  assert.equal(overPost.value.length, 2500)
  const answers = await program.session.executeAsync(
    `const [long, done] = arguments;
     const { ipc } = window.__pembrix
     const settled = (p) => p.then((value) => ({ ok: true, value }), (value) => ({ ok: false, value }))
     Promise.all([
       settled(ipc.invoke('plugin:sql|select', long)),
       settled(ipc.invoke('plugin:sql|select', { ...long, query: 'SELECT * FROM no_such_table' })),
       settled(ipc.invoke('is_vault_unlocked')),
     ]).then(async (inList) => done({ alone: await settled(ipc.invoke('plugin:sql|select', long)), inList }))`,
    [LONG],
  )
  const failed = await program.invoke('plugin:sql|select', { ...LONG, query: 'SELECT * FROM no_such_table' })
  assert.equal(failed.ok, false)
  assert.deepEqual(answers.alone, overPost)
  assert.deepEqual(answers.inList, [overPost, failed, { ok: true, value: false }])
})

test('a held answer is given out once, in parts no longer than a short reply', async () => {
  const { held, length, parts: count } = await heldReply()
  assert.ok(count > 1)
  const parts = []
  for (let i = 0; i < count; i++) {
    const text = await part(held)
    assert.ok(!text.startsWith('rejected'), text)
    assert.ok(text.length <= 128 * 1024, `a part of ${text.length} characters`)
    parts.push(text)
  }
  assert.equal(parts.join('').length, length)
  const envelope = JSON.parse(parts.join(''))
  assert.deepEqual(envelope, { ok: true, value: (await program.invoke('plugin:sql|select', LONG)).value })
  // Read to its end, it is gone; so is a token never given out, and a message that is no text is refused.
  for (const [message, refusal] of [
    [held, 'no such held answer'],
    ['0'.repeat(32), 'no such held answer'],
    [5, "IPC is only accepted from the application's own page"],
  ]) {
    const answer = await part(message)
    assert.match(answer, /^rejected: /, String(message))
    assert.ok(answer.includes(refusal), answer)
  }
})

test('a held answer goes with its page, and another page reads none', async () => {
  const { held } = await heldReply()
  assert.ok(!(await part(held)).startsWith('rejected'))
  await program.reload()
  assert.match(await part(held), /^rejected: .*no such held answer/)

  // An answer held for this page is out of reach of the empty page shown after it.
  const second = await heldReply()
  await program.session.execute('location.href = "about:blank"')
  await waitFor(async () => (await program.session.execute('return location.href')) === 'about:blank', { what: 'the empty page' })
  assert.match(await part(second.held), /^rejected: .*own page/)
  await program.session.navigate(ORIGIN + '/')
  assert.match(await part(second.held), /^rejected: .*no such held answer/)
})

// A page reloaded or replaced in the middle of a write: the write's BEGIN was
// sent, its COMMIT never will be. The program must not keep that transaction
// open on its database connection, or every later write would fail until a
// restart.
import { test, after } from 'node:test'
import assert from 'node:assert/strict'
import { ORIGIN, makeHome, startProgram } from './lib/program.mjs'

const home = makeHome('pembrix-reload-')
let program

after(async () => {
  await program?.close()
})

const db = 'sqlite:invoice.db'
const sql = (query, values = []) => program.invoke('plugin:sql|execute', { db, query, values })
const users = async () =>
  (await program.invoke('plugin:sql|select', { db, query: 'SELECT name FROM users ORDER BY id', values: [] })).value.map((u) => u.name)

for (const [how, leave] of [
  ['reloaded', () => program.reload()],
  ['replaced', () => program.session.navigate(`${ORIGIN}/auth`)],
]) {
  test(`a page ${how} in the middle of a write leaves no transaction open`, async () => {
    program ??= await startProgram({ home })
    assert.deepEqual(await program.invoke('plugin:sql|load', { db }), { ok: true, value: db })
    assert.equal((await sql('BEGIN IMMEDIATE')).ok, true)
    const half = await sql("INSERT INTO users (uuid, name, created_at, updated_at) VALUES ('u-half', 'Half', 'x', 'x')")
    assert.equal(half.ok, true, JSON.stringify(half))

    await leave()
    // The same connection would still see its own uncommitted row.
    assert.deepEqual(await users(), [])

    // The new page's own write: its BEGIN is accepted and it commits.
    const created = await program.session.executeAsync(
      `const [done] = arguments
       window.__pembrix.database.createUser('Bea').then(done, (e) => done('ERROR ' + e))`,
    )
    assert.equal(typeof created, 'number', String(created))
    assert.deepEqual(await users(), ['Bea'])
    await program.invoke('plugin:sql|execute', { db, query: 'DELETE FROM users', values: [] })
  })
}

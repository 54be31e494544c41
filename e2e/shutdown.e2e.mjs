// Ending the program from outside: SIGTERM (a log-out, `kill`) and SIGINT
// (Ctrl+C in its terminal) end it as closing its window does, with exit
// status 0 and its database closed: the write-ahead file folded back into
// invoice.db and removed with its -shm file.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { makeHome, programPid, startProgram } from './lib/program.mjs'
import { call } from './lib/page.mjs'

const sqlite = (file, sql) => execFileSync('sqlite3', [file, sql], { encoding: 'utf8' }).trim()

for (const signal of ['SIGTERM', 'SIGINT']) {
  test(`${signal} ends the program with status 0 and its database closed`, async () => {
    const home = makeHome('pembrix-shutdown-')
    const program = await startProgram({ home, recordExit: true })
    const db = path.join(home.dataDir, 'invoice.db')
    try {
      await call(program, 'plugin:sql|execute', {
        db: 'sqlite:invoice.db',
        query: 'INSERT INTO users (name, uuid) VALUES (?, ?)',
        values: [`ended by ${signal}`, `user-${signal}`],
      })
      // The write is in the write-ahead file while the program runs.
      assert.equal(fs.existsSync(`${db}-wal`), true)

      process.kill(programPid(home), signal)
      assert.equal(await program.exitStatus(), 0)
    } finally {
      await program.close()
    }
    assert.equal(fs.existsSync(`${db}-wal`), false, 'invoice.db-wal is left behind')
    assert.equal(fs.existsSync(`${db}-shm`), false, 'invoice.db-shm is left behind')
    assert.equal(sqlite(db, `SELECT name FROM users WHERE uuid = 'user-${signal}'`), `ended by ${signal}`)
  })
}

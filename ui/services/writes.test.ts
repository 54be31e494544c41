import { describe, expect, it, vi } from 'vitest'
import { setIpcTransport, type IpcArgs } from './ipc'
import { createUser, listUsers } from './records'
import { useFakeHost } from '../test/fixtures'

const ctx = useFakeHost()

/** Refuses the first statement starting with `prefix` with `text`, once. */
function refuseOnce(prefix: string, text: string): void {
  let done = false
  ctx.host.refuse((query) => {
    if (done || !query.startsWith(prefix)) return null
    done = true
    return text
  })
}

/** Lets the first BEGIN run on the database but loses its answer, as a broken channel would. */
function loseBeginAnswer(): () => void {
  const handlers = ctx.host.handlers as Record<string, (args: IpcArgs) => unknown>
  let lost = false
  return setIpcTransport(async (command, args) => {
    const answer = await handlers[command](args)
    if (!lost && args.query === 'BEGIN IMMEDIATE') {
      lost = true
      throw 'the channel to the host closed'
    }
    return answer
  })
}

const inTransaction = () => ctx.host.db.inTransaction
const control = () => ctx.host.statements.filter((q) => /^(BEGIN|COMMIT|ROLLBACK)/.test(q))

describe('a write that fails never leaves its transaction open', () => {
  it.each([
    ['its BEGIN', 'BEGIN', 'database is locked'],
    ['a statement', 'INSERT INTO users', 'NOT NULL constraint failed: users.name'],
    ['its COMMIT', 'COMMIT', 'disk I/O error'],
  ])('when %s is refused: rejects with the text and the next write commits', async (_name, prefix, text) => {
    refuseOnce(prefix, text)
    await expect(createUser('Ada')).rejects.toBe(text)
    expect(inTransaction()).toBe(false)
    expect(await listUsers()).toEqual([])
    await createUser('Bea')
    expect((await listUsers()).map((u) => u.name)).toEqual(['Bea'])
    expect(ctx.error.mock.calls.filter(([m]) => m === 'Failed to roll back write:')).toEqual([])
  })

  it('when the answer to its BEGIN is lost after the BEGIN ran', async () => {
    const restore = loseBeginAnswer()
    await expect(createUser('Ada')).rejects.toBe('the channel to the host closed')
    restore()
    expect(inTransaction()).toBe(false)
    await createUser('Bea')
    expect((await listUsers()).map((u) => u.name)).toEqual(['Bea'])
  })

  it('rolls back what an earlier page left open and writes afresh', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    // The page before a reload began a write and never finished it.
    ctx.host.db.exec("BEGIN IMMEDIATE; INSERT INTO users (uuid, name, created_at, updated_at) VALUES ('u-0', 'Half', 'x', 'x')")
    ctx.host.statements.length = 0
    await createUser('Ada')
    expect(control()).toEqual(['BEGIN IMMEDIATE', 'ROLLBACK', 'BEGIN IMMEDIATE', 'COMMIT'])
    expect(inTransaction()).toBe(false)
    expect((await listUsers()).map((u) => u.name)).toEqual(['Ada'])
  })
})

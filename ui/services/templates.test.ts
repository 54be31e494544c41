import { describe, expect, it } from 'vitest'
import { onLocalWrite } from './dbWriteBus'
import { createTemplate, deleteTemplate, updateTemplate } from './templates'
import { seedUser, useFakeHost } from '../test/fixtures'

const ctx = useFakeHost()

describe('template writes and the automatic backup', () => {
  it('each committed create, change and deletion says so once, and a failed one does not', async () => {
    const userId = seedUser(ctx.host)
    let signals = 0
    const stop = onLocalWrite(() => (signals += 1))
    const id = await createTemplate({ user_id: userId, name: 'Wartung' }, [{ position: 1, description: 'Anfahrt', quantity: 1, unit_price: 45 }])
    await updateTemplate({ id, name: 'Wartung Heizung', items: [] })
    await deleteTemplate(id)
    expect(signals).toBe(3)
    await expect(createTemplate({ user_id: userId, name: null as unknown as string }, [])).rejects.toBeTruthy()
    expect(signals).toBe(3)
    expect(ctx.events()).toBe(0)
    stop()
  })
})

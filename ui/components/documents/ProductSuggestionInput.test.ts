import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h, ref } from 'vue'
import { i18n } from '../../i18n'
import { FakeHost } from '../../test/databaseHost'
import * as search from '../../services/search'
import type { Product } from '../../utils/records'
import ProductSuggestionInput from './ProductSuggestionInput.vue'

vi.mock('../../services/search', async (original) => {
  const actual = await original<typeof import('../../services/search')>()
  return { ...actual, searchProducts: vi.fn(actual.searchProducts) }
})

const searchProducts = vi.mocked(search.searchProducts)
let realSearch: typeof search.searchProducts

let host: FakeHost
let userId: number

function seedProduct(name: string, description: string | null, price: number, unit = 'hour'): void {
  host.db
    .prepare(
      "INSERT INTO products (uuid, user_id, name, description, unit_price, unit, tax_rate, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, 19, 't', 't')",
    )
    .run(`p-${name}`, userId, name, description, price, unit)
}

beforeEach(async () => {
  realSearch = (await vi.importActual<typeof import('../../services/search')>('../../services/search')).searchProducts
  searchProducts.mockImplementation(realSearch)
  searchProducts.mockClear()
  host = new FakeHost()
  userId = Number(
    host.db.prepare("INSERT INTO users (uuid, name, created_at, updated_at) VALUES ('u', 'Ada', 't', 't')").run()
      .lastInsertRowid,
  )
  localStorage.setItem('user', JSON.stringify({ id: userId, name: 'Ada' }))
  seedProduct('Consulting', 'Advice by the hour', 80)
  seedProduct('Design work', null, 1234.5, 'flat_rate')
  seedProduct('Desk lamp', 'Brass', 39.9, 'piece')
  vi.useFakeTimers()
})

afterEach(() => {
  vi.useRealTimers()
  host.dispose()
  localStorage.clear()
  i18n.global.locale.value = 'en'
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

/** An editor line in miniature: the description held by its owner through v-model. */
function mountLine(initial = '') {
  const description = ref(initial)
  const picked: Product[] = []
  const Line = defineComponent({
    setup: () => () =>
      h(ProductSuggestionInput, {
        modelValue: description.value,
        'onUpdate:modelValue': (value: string) => (description.value = value),
        onSelect: (product: Product) => picked.push(product),
        name: 'description-1',
      }),
  })
  const wrapper = mount(Line, { global: { plugins: [i18n] }, attachTo: document.body })
  return { wrapper, description, picked }
}

async function settle(): Promise<void> {
  for (let i = 0; i < 20; i += 1) await flushPromises()
}

async function typeText(wrapper: VueWrapper, text: string): Promise<void> {
  await wrapper.get('input').setValue(text)
}

async function quiet(ms = 200): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms)
  await settle()
}

const entries = (wrapper: VueWrapper) => wrapper.findAll('[data-test=product-suggestion-entry]')
const entryNames = (wrapper: VueWrapper) => entries(wrapper).map((e) => e.get('.font-semibold').text())
const activeNames = (wrapper: VueWrapper) =>
  entries(wrapper)
    .filter((e) => e.attributes('aria-selected') === 'true')
    .map((e) => e.get('.font-semibold').text())
const press = (wrapper: VueWrapper, key: string) => wrapper.get('input').trigger('keydown', { key })

describe('ProductSuggestionInput typing', () => {
  it('searches once, 200 ms after the last keystroke of a text of two or more characters', async () => {
    const { wrapper, description } = mountLine()
    await typeText(wrapper, 'D')
    await quiet(500)
    expect(searchProducts).not.toHaveBeenCalled()
    await typeText(wrapper, 'De')
    await quiet(150)
    await typeText(wrapper, 'Des')
    await quiet(199)
    expect(searchProducts).not.toHaveBeenCalled()
    await quiet(1)
    expect(searchProducts).toHaveBeenCalledExactlyOnceWith('Des', userId)
    expect(description.value).toBe('Des')
    expect(entryNames(wrapper)).toEqual(['Design work', 'Desk lamp'])
    expect(activeNames(wrapper)).toEqual([])
  })

  it.each([
    ['two blanks', '  '],
    ['one letter', 'c'],
  ])('searches nothing for %s and closes an open list', async (_case, text) => {
    const { wrapper } = mountLine()
    await typeText(wrapper, 'cons')
    await quiet()
    expect(entryNames(wrapper)).toEqual(['Consulting'])
    searchProducts.mockClear()
    await typeText(wrapper, text)
    await quiet(500)
    expect(searchProducts).not.toHaveBeenCalled()
    expect(wrapper.find('[data-test=product-suggestions]').exists()).toBe(false)
  })

  it('shows name, description, price in the interface language and the unit text', async () => {
    i18n.global.locale.value = 'de'
    const { wrapper } = mountLine()
    await typeText(wrapper, 'de')
    await quiet()
    const [design, lamp] = entries(wrapper)
    expect(design.text()).toContain('1.234,50\u00a0€')
    expect(design.text()).toContain('/ Pauschale')
    expect(lamp.text()).toContain('Brass')
    expect(lamp.text()).toContain('39,90\u00a0€')
    expect(lamp.text()).toContain('/ Stk.')
  })

  it('opens no list when nothing matches, and searches a text set from outside', async () => {
    const { wrapper, description } = mountLine()
    await typeText(wrapper, 'zz')
    await quiet()
    expect(searchProducts).toHaveBeenCalledOnce()
    expect(wrapper.find('[data-test=product-suggestions]').exists()).toBe(false)
    description.value = 'lamp'
    await quiet()
    expect(searchProducts).toHaveBeenLastCalledWith('lamp', userId)
    expect(entryNames(wrapper)).toEqual(['Desk lamp'])
  })

  it('lists the matches at once when a field holding two or more characters gains the focus', async () => {
    const { wrapper } = mountLine('advice')
    await wrapper.get('input').trigger('focus')
    await settle()
    expect(entryNames(wrapper)).toEqual(['Consulting'])
  })

  it('never searches without a stored user', async () => {
    localStorage.removeItem('user')
    const { wrapper } = mountLine()
    await typeText(wrapper, 'cons')
    await quiet()
    await wrapper.get('input').trigger('focus')
    await settle()
    expect(searchProducts).not.toHaveBeenCalled()
    expect(wrapper.find('[data-test=product-suggestions]').exists()).toBe(false)
  })

  it('empties the suggestions and logs when the search fails', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const { wrapper } = mountLine()
    await typeText(wrapper, 'de')
    await quiet()
    expect(entries(wrapper)).toHaveLength(2)
    searchProducts.mockRejectedValueOnce('database is locked')
    await typeText(wrapper, 'des')
    await quiet()
    expect(wrapper.find('[data-test=product-suggestions]').exists()).toBe(false)
    expect(error).toHaveBeenCalledWith('Failed to search products:', 'database is locked')
  })
})

describe('ProductSuggestionInput keys and pointer', () => {
  async function openList() {
    const line = mountLine()
    await typeText(line.wrapper, 'de')
    await quiet()
    expect(entryNames(line.wrapper)).toEqual(['Design work', 'Desk lamp'])
    return line
  }

  it('moves the active entry with the arrows, stopping at the last and going back to none', async () => {
    const { wrapper } = await openList()
    const steps: [string, string[]][] = [
      ['ArrowDown', ['Design work']],
      ['ArrowDown', ['Desk lamp']],
      ['ArrowDown', ['Desk lamp']],
      ['ArrowUp', ['Design work']],
      ['ArrowUp', []],
      ['ArrowUp', []],
    ]
    for (const [key, active] of steps) {
      await press(wrapper, key)
      expect(activeNames(wrapper), key).toEqual(active)
    }
  })

  it('consumes the list keys while it is open and lets them pass while it is closed', async () => {
    const { wrapper } = await openList()
    const input = wrapper.get('input').element
    const send = (key: string) => {
      const event = new KeyboardEvent('keydown', { key, cancelable: true, bubbles: true })
      input.dispatchEvent(event)
      return event.defaultPrevented
    }
    expect(send('ArrowDown')).toBe(true)
    expect(send('Escape')).toBe(true)
    await settle()
    expect(wrapper.find('[data-test=product-suggestions]').exists()).toBe(false)
    expect(['ArrowDown', 'ArrowUp', 'Enter', 'Escape'].map(send)).toEqual([false, false, false, false])
  })

  it('picks the active entry with Enter: the name into the field, then select, and the list stays closed', async () => {
    const { wrapper, description, picked } = await openList()
    await press(wrapper, 'ArrowDown')
    await press(wrapper, 'ArrowDown')
    await press(wrapper, 'Enter')
    await quiet(500)
    expect(description.value).toBe('Desk lamp')
    expect((wrapper.get('input').element as HTMLInputElement).value).toBe('Desk lamp')
    expect(picked.map((p) => [p.name, p.unit_price, p.unit, p.tax_rate, p.description])).toEqual([
      ['Desk lamp', 39.9, 'piece', 19, 'Brass'],
    ])
    expect(searchProducts).toHaveBeenCalledOnce()
    expect(wrapper.find('[data-test=product-suggestions]').exists()).toBe(false)
  })

  it('does nothing on Enter while no entry is active', async () => {
    const { wrapper, description, picked } = await openList()
    await press(wrapper, 'Enter')
    expect(picked).toEqual([])
    expect(description.value).toBe('de')
    expect(entries(wrapper)).toHaveLength(2)
  })

  it('marks the entry under the pointer and picks the clicked one', async () => {
    const { wrapper, description, picked } = await openList()
    const [, lamp] = entries(wrapper)
    await lamp.trigger('mouseenter')
    expect(activeNames(wrapper)).toEqual(['Desk lamp'])
    await entries(wrapper)[0].trigger('click')
    expect(description.value).toBe('Design work')
    expect(picked.map((p) => p.name)).toEqual(['Design work'])
    expect(wrapper.find('[data-test=product-suggestions]').exists()).toBe(false)
  })

  it('closes the list on a click outside the field and the list', async () => {
    const { wrapper } = await openList()
    await wrapper.get('input').trigger('click')
    expect(entries(wrapper)).toHaveLength(2)
    document.body.click()
    await settle()
    expect(wrapper.find('[data-test=product-suggestions]').exists()).toBe(false)
  })
})

describe('ProductSuggestionInput overlapping searches', () => {
  function held() {
    const gates: { query: string; release: () => void }[] = []
    searchProducts.mockImplementation(async (query, id) => {
      await new Promise<void>((release) => gates.push({ query, release }))
      return realSearch(query, id)
    })
    return gates
  }

  it('keeps the results of the newer text when an older answer arrives last', async () => {
    const gates = held()
    const { wrapper } = mountLine()
    await typeText(wrapper, 'de')
    await quiet()
    await typeText(wrapper, 'desk')
    await quiet()
    expect(gates.map((g) => g.query)).toEqual(['de', 'desk'])
    gates[1].release()
    await settle()
    expect(entryNames(wrapper)).toEqual(['Desk lamp'])
    gates[0].release()
    await settle()
    expect(entryNames(wrapper)).toEqual(['Desk lamp'])
    expect(wrapper.find('[data-test=product-suggestion-spinner]').exists()).toBe(false)
  })

  it('drops an answer that arrives after the text became too short to search', async () => {
    const gates = held()
    const { wrapper } = mountLine()
    await typeText(wrapper, 'de')
    await quiet()
    expect(wrapper.find('[data-test=product-suggestion-spinner]').exists()).toBe(true)
    await typeText(wrapper, 'd')
    gates[0].release()
    await settle()
    expect(wrapper.find('[data-test=product-suggestions]').exists()).toBe(false)
    expect(wrapper.find('[data-test=product-suggestion-spinner]').exists()).toBe(false)
  })

  it('stops watching document clicks and cancels a pending search when it goes away', async () => {
    const remove = vi.spyOn(document, 'removeEventListener')
    const { wrapper } = mountLine()
    await typeText(wrapper, 'de')
    wrapper.unmount()
    await quiet(500)
    expect(searchProducts).not.toHaveBeenCalled()
    expect(remove).toHaveBeenCalledWith('click', expect.any(Function))
  })
})

import { afterEach, describe, expect, it, onTestFinished, vi } from 'vitest'
import { config, mount } from '@vue/test-utils'
import { defineComponent, h, nextTick, ref } from 'vue'
import { createTextService } from '../../i18n'
import { ActionMenu, Button, DataTable, Dialog, Input, NumberInput } from './index'
import type { ActionMenuItem, DataTableColumn } from './types'

config.global.plugins = [createTextService('en')]

afterEach(() => {
  document.body.innerHTML = ''
})

describe('Button', () => {
  it('takes no clicks while disabled', async () => {
    const onClick = vi.fn()
    const wrapper = mount(Button, { props: { text: 'Save', disabled: true }, attrs: { onClick } })
    await wrapper.trigger('click')
    expect(onClick).not.toHaveBeenCalled()
    await wrapper.setProps({ disabled: false })
    await wrapper.trigger('click')
    expect(onClick).toHaveBeenCalledOnce()
  })

  it('shows its text between the icon slot and the default slot', () => {
    const wrapper = mount(Button, {
      props: { text: 'Save' },
      slots: { icon: () => h('i', 'I'), default: () => h('b', 'D') },
    })
    expect(wrapper.text()).toBe('ISaveD')
  })
})

describe('Input', () => {
  function requiredField() {
    return mount(Input, {
      props: { name: 'customer', label: 'Name', required: true, invalidLabel: 'Name is required', modelValue: '' },
    })
  }

  it('stays valid while typing and turns invalid only on change', async () => {
    const wrapper = requiredField()
    const field = wrapper.get('input')
    await field.trigger('input')
    expect(wrapper.text()).not.toContain('Name is required')
    await field.trigger('change')
    expect(wrapper.text()).toContain('Name is required')
  })

  it('checks validity again when the field loses focus', async () => {
    const wrapper = requiredField()
    const field = wrapper.get('input')
    await field.trigger('focus')
    await field.trigger('blur')
    expect(wrapper.text()).toContain('Name is required')

    field.element.value = 'Ada'
    await field.trigger('input')
    expect(wrapper.text()).toContain('Name is required')
    await field.trigger('blur')
    expect(wrapper.text()).not.toContain('Name is required')
  })

  it('emits the text of a number field, not a number', async () => {
    const wrapper = mount(Input, { props: { name: 'qty', type: 'number', modelValue: 1 } })
    const field = wrapper.get('input')
    field.element.value = '42'
    await field.trigger('input')
    expect(wrapper.emitted('update:modelValue')).toEqual([['42']])
  })

  it('takes a German decimal number as text and marks text that is no number once changed', async () => {
    const german = createTextService('de')
    const wrapper = mount(Input, { props: { name: 'price', type: 'number', modelValue: 29.9 }, global: { plugins: [german] } })
    const field = wrapper.get('input')
    expect(field.attributes('type')).toBe('text')
    expect(field.attributes('inputmode')).toBe('decimal')
    expect(field.element.value).toBe('29,9')
    field.element.value = 'zwölf'
    await field.trigger('input')
    expect(wrapper.emitted('update:modelValue')).toEqual([['zwölf']])
    expect(wrapper.find('[data-test=input-invalid]').exists()).toBe(false)
    await field.trigger('change')
    expect(wrapper.get('[data-test=input-invalid]').text()).toBe('Keine gültige Zahl (zum Beispiel 1234,56)')
    field.element.value = '1.234,5'
    await field.trigger('input')
    await field.trigger('blur')
    expect(wrapper.find('[data-test=input-invalid]').exists()).toBe(false)
  })

  it('shows the supporting text while valid', () => {
    const wrapper = mount(Input, { props: { name: 'rate', supportingText: 'In percent' } })
    expect(wrapper.text()).toContain('In percent')
  })
})

describe('NumberInput', () => {
  // The owner stores the number the text means, as the document editors do.
  const Owner = defineComponent({
    setup() {
      const value = ref<number>(1)
      const read = (text: string) => (text === '' ? 0 : Number(text.replace(',', '.')))
      return () => h(NumberInput, { modelValue: value.value, 'onUpdate:modelValue': (text: string) => (value.value = read(text)) })
    },
  })

  it.each(['2,', '2,5', '2,50', '', '02'])('keeps the typed %j while the number it means is stored', async (text) => {
    const wrapper = mount(Owner)
    const field = wrapper.get('input')
    field.element.value = text
    await field.trigger('input')
    await nextTick()
    expect(field.element.value).toBe(text)
  })

  it('shows a number set from outside and marks unreadable text only on change', async () => {
    const value = ref<number>(Number.NaN)
    const wrapper = mount(() => h(NumberInput, { modelValue: value.value }))
    const field = wrapper.get('input')
    field.element.value = 'abc'
    await field.trigger('input')
    expect(field.attributes('aria-invalid')).toBeUndefined()
    await field.trigger('change')
    expect(field.attributes('aria-invalid')).toBe('true')
    value.value = 12.5
    await nextTick()
    expect(field.element.value).toBe('12.5')
    expect(field.attributes('aria-invalid')).toBeUndefined()
  })
})

describe('DataTable', () => {
  const columns: DataTableColumn[] = [
    { key: 'name', label: 'Name' },
    { key: 'total', label: 'Total', align: 'right' },
  ]
  const data = [
    { id: 5, name: 'Acme', total: 10 },
    { id: 6, name: 'Globex', total: 20 },
  ]

  it.each([
    ['loading with records', { loading: true, data }, 'Loading...'],
    ['loading without records', { loading: true, data: [] }, 'Loading...'],
    ['no records', { data: [] }, 'No data available'],
    ['no data at all', { data: null }, 'No data available'],
    ['no records with its own text', { data: [], emptyText: 'No customers yet' }, 'No customers yet'],
  ])('shows one row for %s', (_name, props, text) => {
    const wrapper = mount(DataTable, { props: { columns, ...props } })
    expect(wrapper.findAll('tbody tr')).toHaveLength(1)
    expect(wrapper.get('tbody').text()).toBe(text)
  })

  it('shows the records in order, with cell slots, and reports row clicks', async () => {
    const wrapper = mount(
      DataTable,
      {
        props: { columns, data },
        slots: { 'cell-total': ({ value }: { value: unknown }) => `€${String(value)}` },
      },
    )
    const rows = wrapper.findAll('[data-test="table-row"]')
    expect(rows.map((row) => row.text())).toEqual(['Acme€10', 'Globex€20'])
    await rows[1].trigger('click')
    expect(wrapper.emitted('row-click')).toEqual([[data[1]]])
  })

  it('marks the highlighted row only when the id has the same type', async () => {
    const wrapper = mount(DataTable, { props: { columns, data, highlightedRowId: '5' } })
    const marked = () => wrapper.findAll('[data-test="table-row"]').map((row) => row.classes('animate-highlight-row'))
    expect(marked()).toEqual([false, false])
    await wrapper.setProps({ highlightedRowId: 5 })
    expect(marked()).toEqual([true, false])
  })

  it('scrolls the highlighted row into view when the highlight changes', async () => {
    const scroll = vi.fn()
    const original = HTMLElement.prototype.scrollIntoView
    HTMLElement.prototype.scrollIntoView = scroll
    onTestFinished(() => {
      HTMLElement.prototype.scrollIntoView = original
    })
    const wrapper = mount(DataTable, { props: { columns, data } })
    await wrapper.setProps({ highlightedRowId: 6 })
    await nextTick()
    expect(scroll).toHaveBeenCalledWith({ behavior: 'smooth', block: 'center' })
  })

  it('adds the actions column when the owner fills row actions', () => {
    const wrapper = mount(DataTable, { props: { columns, data }, slots: { 'row-actions': () => 'x' } })
    expect(wrapper.findAll('thead th')).toHaveLength(3)
    expect(wrapper.findAll('[data-test="table-row"]')[0].findAll('td')).toHaveLength(3)
  })

  const text = (value: string) => (): string => value
  it.each([
    { name: 'neither slot', slots: {}, cells: ['Name', 'Total'], actionsIn: null },
    { name: 'header actions alone', slots: { 'header-actions': text('Add') }, cells: ['Name', 'TotalAdd'], actionsIn: 1 },
    { name: 'row actions alone', slots: { 'row-actions': text('x') }, cells: ['Name', 'Total', ''], actionsIn: 2 },
    { name: 'both', slots: { 'row-actions': text('x'), 'header-actions': text('Add') }, cells: ['Name', 'Total', 'Add'], actionsIn: 2 },
  ])('with $name, the header has as many cells as every row and shows its actions once', (c) => {
    for (const rows of [data, []]) {
      const wrapper = mount(DataTable, { props: { columns, data: rows }, slots: c.slots })
      const header = wrapper.findAll('thead th')
      expect(header.map((cell) => cell.text())).toEqual(c.cells)
      const body = wrapper.findAll('tbody tr')
      for (const row of body) {
        const width = row.findAll('td').reduce((sum, cell) => sum + Number(cell.attributes('colspan') ?? 1), 0)
        expect(width).toBe(header.length)
      }
      const actions = wrapper.findAll('[data-test="table-header-actions"]')
      expect(actions.map((cell) => header.findIndex((th) => th.element.contains(cell.element)))).toEqual(
        c.actionsIn === null ? [] : [c.actionsIn],
      )
    }
  })
})

describe('Dialog', () => {
  function openDialog(props: Record<string, unknown> = {}) {
    return mount(Dialog, { props: { open: true, title: 'Delete Customer', ...props }, attachTo: document.body })
  }
  const find = (selector: string) => document.body.querySelector<HTMLElement>(selector)

  it('confirm reports "confirm", then asks to close', async () => {
    const wrapper = openDialog({ variant: 'danger', confirmText: 'Delete' })
    expect(find('[data-test="dialog-confirm"]')?.textContent).toBe('Delete')
    find('[data-test="dialog-confirm"]')?.click()
    expect(Object.keys(wrapper.emitted())).toEqual(expect.arrayContaining(['confirm', 'update:open']))
    expect(wrapper.emitted('confirm')).toHaveLength(1)
    expect(wrapper.emitted('update:open')).toEqual([[false]])
    const order = Object.keys(wrapper.emitted()).filter((name) => name === 'confirm' || name === 'update:open')
    expect(order).toEqual(['confirm', 'update:open'])
  })

  it.each([
    ['the cancel button', '[data-test="dialog-cancel"]'],
    ['the scrim', '[data-test="dialog-scrim"]'],
  ])('%s asks to close, then reports "cancel"', (_name, selector) => {
    const wrapper = openDialog()
    find(selector)?.click()
    const order = Object.keys(wrapper.emitted()).filter((name) => name === 'cancel' || name === 'update:open')
    expect(order).toEqual(['update:open', 'cancel'])
    expect(wrapper.emitted('update:open')).toEqual([[false]])
  })

  it('uses the common texts for its buttons by default', () => {
    openDialog()
    expect(find('[data-test="dialog-cancel"]')?.textContent).toBe('Cancel')
    expect(find('[data-test="dialog-confirm"]')?.textContent).toBe('Confirm')
  })

  it('stays open on Escape and while the owner keeps it open', async () => {
    const wrapper = openDialog()
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    find('[data-test="dialog-confirm"]')?.click()
    await nextTick()
    expect(find('[data-test="dialog"]')).not.toBeNull()
    expect(wrapper.emitted('cancel')).toBeUndefined()
  })

  it('disappears when the owner takes the update', async () => {
    const Owner = defineComponent({
      setup() {
        const open = ref(true)
        return () => h(Dialog, { open: open.value, 'onUpdate:open': (value: boolean) => (open.value = value) })
      },
    })
    mount(Owner, { attachTo: document.body })
    find('[data-test="dialog-confirm"]')?.click()
    await nextTick()
    expect(find('[role="dialog"]')).toBeNull()
  })
})

describe('ActionMenu', () => {
  function menu(items: ActionMenuItem[]) {
    return mount(ActionMenu, { props: { items }, attachTo: document.body })
  }

  it('lists only the shown items and runs the chosen one', async () => {
    const edit = vi.fn()
    const wrapper = menu([
      { label: 'Edit', onClick: edit },
      { label: 'Archive', onClick: vi.fn(), show: false },
      { label: 'Delete', onClick: vi.fn(), variant: 'danger' },
    ])
    await wrapper.get('[data-test="action-menu-button"]').trigger('click')
    const entries = wrapper.findAll('[role="menuitem"]')
    expect(entries.map((entry) => entry.text())).toEqual(['Edit', 'Delete'])
    await entries[0].trigger('click')
    expect(edit).toHaveBeenCalledOnce()
    expect(wrapper.find('[data-test="action-menu"]').exists()).toBe(false)
  })

  it('opens empty when every item is hidden and closes on a click outside', async () => {
    const wrapper = menu([{ label: 'Edit', onClick: vi.fn(), show: false }])
    await wrapper.get('[data-test="action-menu-button"]').trigger('click')
    expect(wrapper.find('[data-test="action-menu"]').exists()).toBe(true)
    expect(wrapper.findAll('[role="menuitem"]')).toHaveLength(0)
    document.body.click()
    await nextTick()
    expect(wrapper.find('[data-test="action-menu"]').exists()).toBe(false)
  })
})

import { describe, expect, it } from 'vitest'
import icons from 'virtual:fluent-icons'
import { ICON_NAMES, iconFileName } from '../components/kit/iconNames'
import { loadIconTable } from './fluentIcons'

describe('icon table', () => {
  it('holds a glyph for every icon the interface names', () => {
    expect(Object.keys(icons).sort()).toEqual([...ICON_NAMES].sort())
    for (const name of ICON_NAMES) expect(icons[name], name).toMatch(/^<svg [^>]*fill="currentColor"/)
  })

  it('fails for a name without a glyph', () => {
    expect(() => loadIconTable(['Home24Regular', 'Nonexistent24Regular'])).toThrow(/Nonexistent24Regular/)
  })

  it.each([
    ['ClipboardTaskListLtr24Regular', 'clipboard_task_list_ltr_24_regular.svg'],
    ['ArrowCounterclockwise20Regular', 'arrow_counterclockwise_20_regular.svg'],
    ['DismissCircle24Filled', 'dismiss_circle_24_filled.svg'],
  ])('finds %s as %s', (name, file) => {
    expect(iconFileName(name)).toBe(file)
  })
})

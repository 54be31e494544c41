// Vite plug-in behind `virtual:fluent-icons`: reads the glyphs named in
// components/kit/iconNames.ts from @fluentui/svg-icons at build time and emits
// them as one table of SVG texts. A name without a glyph fails the build.
import { readFileSync, existsSync } from 'node:fs'
import { createRequire } from 'node:module'
import { dirname, join } from 'node:path'
import type { Plugin } from 'vite'
import { ICON_NAMES, iconFileName } from '../components/kit/iconNames.js'

const VIRTUAL_ID = 'virtual:fluent-icons'
const RESOLVED_ID = '\0' + VIRTUAL_ID

function iconDirectory(): string {
  const require = createRequire(import.meta.url)
  return join(dirname(require.resolve('@fluentui/svg-icons/package.json')), 'icons')
}

/** Sizes come from the Icon widget and the colour from the text, so the glyph drops its own. */
function prepareSvg(svg: string): string {
  return svg
    .replace(/\s(width|height|fill)="[^"]*"/g, '')
    .replace('<svg ', '<svg fill="currentColor" aria-hidden="true" focusable="false" ')
}

export function loadIconTable(names: readonly string[] = ICON_NAMES): Record<string, string> {
  const dir = iconDirectory()
  const missing: string[] = []
  const table: Record<string, string> = {}
  for (const name of names) {
    const file = join(dir, iconFileName(name))
    if (!existsSync(file)) {
      missing.push(`${name} (${iconFileName(name)})`)
      continue
    }
    table[name] = prepareSvg(readFileSync(file, 'utf8').trim())
  }
  if (missing.length > 0) {
    throw new Error(`Icons missing from @fluentui/svg-icons: ${missing.join(', ')}`)
  }
  return table
}

export function fluentIcons(): Plugin {
  return {
    name: 'pembrix-fluent-icons',
    resolveId(id) {
      return id === VIRTUAL_ID ? RESOLVED_ID : undefined
    },
    load(id) {
      if (id !== RESOLVED_ID) return undefined
      return `export default ${JSON.stringify(loadIconTable())}`
    },
  }
}

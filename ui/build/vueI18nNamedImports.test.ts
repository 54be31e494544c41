// @vitest-environment node
import fs from 'node:fs'
import { createRequire } from 'node:module'
import { describe, expect, it } from 'vitest'
import { nameVueInstanceLookup } from './vueI18nNamedImports'

const require = createRequire(import.meta.url)
const read = (name: string) => fs.readFileSync(require.resolve(`vue-i18n/dist/${name}`), 'utf8')

describe('nameVueInstanceLookup', () => {
  it.each(['vue-i18n.runtime.mjs', 'vue-i18n.mjs', 'vue-i18n.runtime.node.mjs'])(
    'leaves only named reads of the Vue namespace in the shipped %s',
    (name) => {
      const code = nameVueInstanceLookup(read(name), name)
      expect(code).not.toMatch(/\bin Vue\b|\bVue\[/)
      expect(code).toMatch(/function getCurrentInstance\(\) \{[^}]*return Vue\.getCurrentInstance\(\);\s*\}/)
    },
  )

  it('refuses code whose lookup it does not know', () => {
    expect(() => nameVueInstanceLookup("const k = 'current'; return Vue[k]", 'other.mjs')).toThrow(/other\.mjs/)
  })
})

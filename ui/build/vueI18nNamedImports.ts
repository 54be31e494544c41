// Vite plug-in that lets the bundler drop the parts of Vue the interface does
// not use. vue-i18n finds the current component through a property looked up
// by name on Vue's whole namespace (`key in Vue ? Vue[key] : …`), and a
// namespace read by a computed key keeps every export of Vue, with all it
// reaches, in the first load. Vue 3.5 exports no `currentInstance`, so that
// lookup always ends in `getCurrentInstance()`; the plug-in writes that call
// in its place, which leaves only named reads of the namespace.
import type { Plugin } from 'vite'

/** The lookup as vue-i18n's ES module builds write it. */
const INSTANCE_LOOKUP =
  /const key = 'currentInstance';\s*if \(key in Vue\) \{\s*return Vue\[key\];\s*\}\s*else \{\s*return Vue\.getCurrentInstance\(\);\s*\}/

/**
 * The code with the lookup replaced by `Vue.getCurrentInstance()`. Throws when
 * the lookup is missing or the namespace is still read by a computed key, so a
 * vue-i18n upgrade that changes it fails the build here with a plain message.
 */
export function nameVueInstanceLookup(code: string, file: string): string {
  if (!INSTANCE_LOOKUP.test(code)) {
    throw new Error(`vue-i18n looks up the current component in a way this plug-in does not know (${file})`)
  }
  const named = code.replace(INSTANCE_LOOKUP, 'return Vue.getCurrentInstance();')
  if (/\bin Vue\b|\bVue\[/.test(named)) {
    throw new Error(`vue-i18n still reads Vue's namespace by a computed key (${file})`)
  }
  return named
}

// The ES module builds that import Vue as a namespace.
const LIBRARY = /[\\/]vue-i18n[\\/]dist[\\/]vue-i18n(?:\.runtime)?(?:\.node)?\.mjs(?:\?.*)?$/

export function vueI18nNamedImports(): Plugin {
  return {
    name: 'pembrix-vue-i18n-named-imports',
    enforce: 'pre',
    transform(code, id) {
      return LIBRARY.test(id) ? { code: nameVueInstanceLookup(code, id), map: null } : null
    },
  }
}

// What the end-to-end tests and the benchmark reach under WebDriver only: the
// data-access service and the IPC module, to seed and time data, and the
// document-line widget, which can be driven in the real web view on its own.
import { createApp, h, ref } from 'vue'
import * as database from './services/database'
import * as ipc from './services/ipc'
import { i18n } from './i18n'
import ProductSuggestionInput from './components/documents/ProductSuggestionInput.vue'

/** Mounts a suggestion field into `target`; answers its text and the products picked so far. */
function mountProductSuggestionInput(target: Element) {
  const text = ref('')
  const picked: database.Product[] = []
  createApp({
    render: () =>
      h(ProductSuggestionInput, {
        modelValue: text.value,
        'onUpdate:modelValue': (value: string) => (text.value = value),
        onSelect: (product: database.Product) => picked.push(product),
      }),
  })
    .use(i18n)
    .mount(target)
  return { text, picked }
}

export const automation = { database, ipc, mountProductSuggestionInput }

// What the end-to-end tests and the benchmark reach under WebDriver only: the
// data-access service and the IPC module, to seed and time data, and the
// document-line widget and the PDF preview, which can be driven in the real web
// view on their own, and the PDF builder, loaded on first use as for a user.
import { createApp, h, ref } from 'vue'
import * as connection from './services/connection'
import * as dbWriteBus from './services/dbWriteBus'
import * as fieldEncryption from './services/fieldEncryption'
import * as outbox from './services/outbox'
import * as records from './services/records'
import * as invoices from './services/invoices'
import * as quotes from './services/quotes'
import * as templates from './services/templates'
import * as conversions from './services/conversions'
import * as customerReencryption from './services/customerReencryption'
import * as numbering from './services/numbering'
import * as search from './services/search'
import * as dashboard from './services/dashboard'
import * as ipc from './services/ipc'
import { i18n } from './i18n'
import type { Product } from './utils/records'
import ProductSuggestionInput from './components/documents/ProductSuggestionInput.vue'
import PdfPreviewDialog from './components/documents/PdfPreviewDialog.vue'

/** Every call of the data-access service, under one name for the page scripts. */
const database = {
  ...connection,
  ...dbWriteBus,
  ...fieldEncryption,
  ...outbox,
  ...records,
  ...invoices,
  ...quotes,
  ...templates,
  ...conversions,
  ...customerReencryption,
  ...numbering,
  ...search,
  ...dashboard,
}

/** Mounts a suggestion field into `target`; answers its text and the products picked so far. */
function mountProductSuggestionInput(target: Element) {
  const text = ref('')
  const picked: Product[] = []
  createApp({
    render: () =>
      h(ProductSuggestionInput, {
        modelValue: text.value,
        'onUpdate:modelValue': (value: string) => (text.value = value),
        onSelect: (product: Product) => picked.push(product),
      }),
  })
    .use(i18n)
    .mount(target)
  return { text, picked }
}

/** Opens the PDF preview on a data URI, as an editor holding that document would. */
function showPdfPreview(source: string): void {
  const open = ref(true)
  const target = document.createElement('div')
  document.body.append(target)
  createApp({
    render: () =>
      h(PdfPreviewDialog, {
        open: open.value,
        pdfSource: source,
        'onUpdate:open': (value: boolean) => (open.value = value),
      }),
  })
    .use(i18n)
    .mount(target)
}

export const automation = {
  database,
  ipc,
  mountProductSuggestionInput,
  showPdfPreview,
  pdf: () => import('./utils/pdf'),
}

// State and behaviour of the quote editor: the invoice editor's model without
// lock, due dates or gross display, saved only for a picked customer, and an
// accepted quote turned into an invoice.
import { computed, reactive } from 'vue'
import { useRouter } from 'vue-router'
import { i18n } from '../i18n'
import {
  convertQuoteToInvoice,
  createQuote,
  getCustomer,
  getQuoteWithItems,
  nextQuoteNumber,
  updateQuote,
} from '../services/database'
import { formatCurrency } from '../utils/format'
import { localDate, replacePlaceholders } from '../utils/documentText'
import type { QuotePdfData } from '../utils/pdf'
import { documentDate, renderQuotePdf } from './documentPdf'
import {
  dictionaryText,
  itemRecords,
  linesFromItems,
  optionalText,
  pdfItems,
  text,
  useDocumentEditor,
} from './useDocumentEditor'
import { useNotification } from './useNotification'

export const QUOTE_VALID_DAYS = 30

export function useQuoteEditor() {
  const router = useRouter()
  const notify = useNotification()
  const shared = useDocumentEditor({ companyTaxRateForNewLines: true })
  const { state, totals, currentUser } = shared
  const quote = reactive({
    editing: false,
    id: null as number | null,
    status: 'draft',
    number: '',
    date: '',
    validUntil: '',
    headerText: '',
    footerText: '',
    notes: '',
    previewOpen: false,
    previewSource: '',
  })
  let openings = 0

  const fileName = computed(() => `Quote_${quote.number}.pdf`)
  const canSave = computed(() => !state.saving && state.pickedCustomer !== null && state.lines.length > 0)
  const canConvert = computed(() => quote.id !== null && quote.status === 'accepted')

  function reset(): void {
    shared.resetShared()
    Object.assign(quote, {
      editing: false,
      id: null,
      status: 'draft',
      number: '',
      date: localDate(),
      validUntil: localDate(QUOTE_VALID_DAYS),
      headerText: '',
      footerText: '',
      notes: '',
      previewOpen: false,
      previewSource: '',
    })
  }

  async function open(routeId: string | undefined): Promise<void> {
    const mine = ++openings
    reset()
    const user = currentUser.value
    if (!user) return
    try {
      const company = await shared.loadCompanyInfo(user.id)
      if (mine !== openings) return
      if (routeId !== undefined && routeId !== 'new') {
        await load(routeId, mine)
        return
      }
      const number = await nextQuoteNumber(user.id)
      if (mine !== openings) return
      quote.number = number
      quote.headerText = company?.default_quote_header || dictionaryText('quote.default_header')
      quote.footerText = company?.default_quote_footer || dictionaryText('quote.default_footer')
      state.currency = company?.default_currency || 'EUR'
    } catch (error) {
      console.error('Failed to load quote:', error)
    }
  }

  async function load(routeId: string, mine: number): Promise<void> {
    const id = Number(routeId)
    const stored = Number.isInteger(id) ? await getQuoteWithItems(id) : null
    if (mine !== openings) return
    if (!stored) {
      await router.replace('/quotes')
      return
    }
    quote.editing = true
    quote.id = stored.id
    quote.status = text(stored.status) || 'draft'
    quote.number = stored.quote_number
    quote.date = text(stored.quote_date)
    quote.validUntil = text(stored.valid_until)
    quote.headerText = text(stored.header_text)
    quote.footerText = text(stored.footer_text)
    quote.notes = text(stored.notes)
    state.currency = stored.currency || 'EUR'
    state.customer = {
      name: text(stored.customer_name),
      company: text(stored.customer_company),
      email: text(stored.customer_email),
      phone: text(stored.customer_phone),
      address: text(stored.customer_address),
      postalCode: text(stored.customer_postal_code),
      city: text(stored.customer_city),
      country: text(stored.customer_country),
    }
    const found = await getCustomer(stored.customer_id)
    if (mine !== openings) return
    shared.restorePickedCustomer(found, stored.customer_id, stored.customer_name, stored.user_id)
    state.lines = linesFromItems(stored.items ?? [])
  }

  function record(status: string, storing: 'create' | 'update') {
    return {
      quote_number: quote.number,
      ...shared.customerColumns(storing),
      quote_date: quote.date,
      valid_until: optionalText(quote.validUntil, storing),
      header_text: optionalText(quote.headerText, storing),
      footer_text: optionalText(quote.footerText, storing),
      total_amount: totals.value.grossTotal,
      status,
      notes: optionalText(quote.notes, storing),
      currency: state.currency,
    }
  }

  async function save(status: 'draft' | 'sent'): Promise<void> {
    const user = currentUser.value
    const picked = state.pickedCustomer
    if (!user || !picked || state.lines.length === 0) return
    state.saving = true
    try {
      if (quote.id !== null) {
        await updateQuote({ id: quote.id, ...record(status, 'update'), items: itemRecords(state.lines) })
      } else {
        await createQuote({ ...record(status, 'create'), user_id: user.id, customer_id: picked.id }, itemRecords(state.lines))
      }
      await router.push('/quotes')
    } catch (error) {
      console.error('Failed to save quote:', error)
    } finally {
      state.saving = false
    }
  }

  function applyPlaceholders(source: string): string {
    const { grossTotal, netTotal } = totals.value
    const date = (value: string) => (value ? documentDate(value) : '')
    return replacePlaceholders(source, [
      ['{valid_until}', date(quote.validUntil)],
      ['{quote_date}', date(quote.date)],
      ['{quote_number}', quote.number],
      ['{customer_name}', state.customer.name],
      ['{customer_company}', shared.customerCompanyText()],
      ['{contact_person}', shared.contactPersonText()],
      ['{company_name}', state.companyInfo?.company_name || ''],
      ['{total_amount}', formatCurrency(grossTotal, state.currency)],
      ['{net_amount}', formatCurrency(netTotal, state.currency)],
    ])
  }

  function pdfData(): QuotePdfData {
    const { netTotal, taxAmounts, grossTotal } = totals.value
    return {
      companyInfo: state.companyInfo,
      ...shared.pdfCustomer(),
      quoteNumber: quote.number,
      quoteDate: quote.date,
      validUntil: quote.validUntil,
      headerText: quote.headerText,
      footerText: quote.footerText,
      items: pdfItems(state.lines),
      currency: state.currency,
      locale: String(i18n.global.locale.value),
      netTotal,
      taxAmounts,
      grossTotal,
    } as QuotePdfData
  }

  async function preview(): Promise<void> {
    try {
      quote.previewSource = (await renderQuotePdf(pdfData(), applyPlaceholders)).dataUri
      quote.previewOpen = true
    } catch (error) {
      console.error('Failed to generate PDF preview:', error)
    }
  }

  async function exportPdf(): Promise<void> {
    let rendered
    try {
      rendered = await renderQuotePdf(pdfData(), applyPlaceholders)
    } catch (error) {
      console.error('Failed to generate PDF:', error)
      return
    }
    try {
      await shared.saveFile(fileName.value, rendered.bytes)
    } catch (error) {
      console.error('Failed to save PDF:', error)
    }
  }

  async function convert(): Promise<void> {
    if (!canConvert.value || quote.id === null) return
    try {
      const invoiceId = await convertQuoteToInvoice(quote.id)
      notify.success(i18n.global.t('quote.convert_to_invoice'))
      await router.push(`/invoices/${invoiceId}`)
    } catch (error) {
      console.error('Failed to convert quote to invoice:', error)
      notify.error('Failed to convert quote to invoice')
    }
  }

  return { ...shared, quote, fileName, canSave, canConvert, open, save, applyPlaceholders, preview, exportPdf, convert }
}

// State and behaviour of the quote editor: the invoice editor's model without
// lock, due dates or gross display, saved only for a picked customer, and an
// accepted quote turned into an invoice.
import { computed, reactive } from 'vue'
import { useRouter } from 'vue-router'
import { i18n } from '../i18n'
import { convertQuoteToInvoice } from '../services/conversions'
import { createQuote, getQuoteWithItems, updateQuote } from '../services/quotes'
import { nextQuoteNumber } from '../services/numbering'
import { localDateInDays } from '../utils/clock'
import { documentFileName, replacePlaceholders } from '../utils/documentText'
import { oneAtATime } from '../utils/oneAtATime'
import type { QuotePdfData } from '../utils/pdf'
import { documentDate, renderQuotePdf } from './documentPdf'
import {
  customerCopyOf,
  dictionaryText,
  itemRecords,
  linesFromItems,
  optionalText,
  text,
  useDocumentEditor,
} from './useDocumentEditor'
import { useNotification } from './useNotification'
import { failureReason, saveFailedText, uniqueConflict } from './failureText'

export const QUOTE_VALID_DAYS = 30

function blankQuote() {
  return {
    editing: false,
    id: null as number | null,
    status: 'draft',
    number: '',
    date: localDateInDays(),
    validUntil: localDateInDays(QUOTE_VALID_DAYS),
    headerText: '',
    footerText: '',
    notes: '',
    previewOpen: false,
    previewSource: '',
  }
}

export function useQuoteEditor() {
  const router = useRouter()
  const notify = useNotification()
  const shared = useDocumentEditor({ companyTaxRateForNewLines: true, what: 'quote' })
  const { state, totals, currentUser } = shared
  const quote = reactive(blankQuote())

  const fileName = computed(() => documentFileName('Quote', quote.number))
  const canSave = computed(() => !state.saving && state.pickedCustomer !== null && state.lines.length > 0)
  const canConvert = computed(() => quote.id !== null && quote.status === 'accepted')

  async function load(id: number, current: () => boolean): Promise<boolean> {
    const stored = await getQuoteWithItems(id)
    if (!stored || !current()) return Boolean(stored)
    Object.assign(quote, {
      editing: true,
      id: stored.id,
      status: text(stored.status) || 'draft',
      number: stored.quote_number,
      date: text(stored.quote_date),
      validUntil: text(stored.valid_until),
      headerText: text(stored.header_text),
      footerText: text(stored.footer_text),
      notes: text(stored.notes),
    })
    state.currency = stored.currency || 'EUR'
    state.customer = customerCopyOf(stored)
    // A quote always has its customer picked after loading, so it stays savable
    // even when the customer record is gone.
    await shared.restorePickedCustomer(stored.customer_id, stored.customer_name, stored.user_id, current)
    state.lines = linesFromItems(stored.items ?? [])
    return true
  }

  async function open(routeId: string | undefined): Promise<void> {
    // An export that saved a new quote moves the address to the stored one, which is already shown.
    if (routeId !== undefined && quote.id !== null && routeId === String(quote.id)) return
    Object.assign(quote, blankQuote())
    return shared.openDocument(routeId, {
      listPath: '/quotes',
      companyForStored: true,
      load,
      async fresh(userId, company, current) {
        const number = await nextQuoteNumber(userId)
        if (!current()) return
        quote.number = number
        quote.headerText = company?.default_quote_header || dictionaryText('quote.default_header')
        quote.footerText = company?.default_quote_footer || dictionaryText('quote.default_footer')
        state.currency = company?.default_currency || 'EUR'
      },
    })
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

  /**
   * Writes the quote; true when it was written. A new quote becomes the stored
   * one. A failure is told to the user with its reason and leaves the form as it is.
   */
  async function write(status: string): Promise<boolean> {
    const user = currentUser.value
    const picked = state.pickedCustomer
    if (!user) return false
    if (!picked || state.lines.length === 0) {
      notify.error(saveFailedText(i18n.global.t(picked ? 'common.no_items_to_save' : 'quote.no_customer_to_save')))
      return false
    }
    if (!shared.numbersReadable()) return false
    try {
      if (quote.id !== null) {
        await updateQuote({ id: quote.id, ...record(status, 'update'), items: itemRecords(state.lines) })
      } else {
        const created = { ...record(status, 'create'), user_id: user.id, customer_id: picked.id }
        quote.id = await createQuote(created, itemRecords(state.lines))
        quote.editing = true
        quote.status = status
      }
      return true
    } catch (error) {
      console.error('Failed to save quote:', error)
      const reason = uniqueConflict(error, 'quotes.quote_number')
        ? i18n.global.t('quote.number_in_use', { number: quote.number })
        : failureReason(error)
      notify.error(saveFailedText(reason))
      return false
    }
  }

  async function save(status: 'draft' | 'sent'): Promise<void> {
    if (!currentUser.value || !state.pickedCustomer || state.lines.length === 0) return
    state.saving = true
    try {
      if (await write(status)) await router.push('/quotes')
    } finally {
      state.saving = false
    }
  }

  function applyPlaceholders(source: string): string {
    const date = (value: string) => (value ? documentDate(value) : '')
    return replacePlaceholders(source, [
      ['{valid_until}', date(quote.validUntil)],
      ['{quote_date}', date(quote.date)],
      ['{quote_number}', quote.number],
      ...shared.sharedPlaceholders(),
    ])
  }

  function pdfData(): QuotePdfData {
    return {
      ...shared.pdfFields(quote.headerText, quote.footerText),
      quoteNumber: quote.number,
      quoteDate: quote.date,
      validUntil: quote.validUntil,
    }
  }

  async function preview(): Promise<void> {
    // The document would print an unreadable number as 0, which the form does not show.
    if (!shared.numbersReadable()) return
    try {
      quote.previewSource = (await renderQuotePdf(pdfData(), applyPlaceholders)).dataUri
      quote.previewOpen = true
    } catch (error) {
      console.error('Failed to generate PDF preview:', error)
    }
  }

  // A second press of Download while an export runs (a double click) would
  // save a new quote twice under one number.
  const exportPdf = oneAtATime(exportOnce)

  async function exportOnce(): Promise<void> {
    if (!shared.numbersReadable()) return
    // A number printed on a document must be recorded: a new quote is saved
    // first, as a draft; when that fails nothing is exported.
    if (quote.id === null) {
      if (!(await write(quote.status))) return
      if (quote.id !== null) void router.replace(`/quotes/${quote.id}`)
    }
    let rendered
    try {
      rendered = await renderQuotePdf(pdfData(), applyPlaceholders)
    } catch (error) {
      console.error('Failed to generate PDF:', error)
      notify.error(saveFailedText(failureReason(error)))
      return
    }
    try {
      await shared.saveFile(fileName.value, rendered.bytes)
    } catch (error) {
      // A file that was not written must say so: the user would look for it.
      console.error('Failed to save PDF:', error)
      notify.error(saveFailedText(failureReason(error)))
    }
  }

  // A second press while a conversion runs (a double click) would make a
  // second invoice of the one the user asked for.
  const convert = oneAtATime(async () => {
    if (!canConvert.value || quote.id === null) return
    try {
      const invoiceId = await convertQuoteToInvoice(quote.id)
      notify.success(i18n.global.t('quote.convert_to_invoice'))
      await router.push(`/invoices/${invoiceId}`)
    } catch (error) {
      console.error('Failed to convert quote to invoice:', error)
      notify.error(`Failed to convert quote to invoice: ${failureReason(error)}`)
    }
  })

  return { ...shared, quote, fileName, canSave, canConvert, open, save, applyPlaceholders, preview, exportPdf, convert }
}

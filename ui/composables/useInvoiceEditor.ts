// State and behaviour of the invoice editor: a new or stored invoice held whole
// on screen, saved through the data-access service, previewed and exported as a
// PDF, and locked with that PDF at the first export once it has been issued.
import { computed, reactive } from 'vue'
import { useRouter } from 'vue-router'
import { createCustomer } from '../services/records'
import { createInvoice, getInvoicePdf, getInvoiceWithItems, lockInvoice, updateInvoice } from '../services/invoices'
import { nextInvoiceNumber } from '../services/numbering'
import type { InvoiceItemInput } from '../utils/records'
import { base64ToBytes } from '../utils/pdf/dataUri'
import { localDateInDays } from '../utils/clock'
import { documentFileName, replacePlaceholders } from '../utils/documentText'
import { oneAtATime } from '../utils/oneAtATime'
import type { InvoicePdfData } from '../utils/pdf'
import { documentDate, renderInvoicePdf } from './documentPdf'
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
import { i18n } from '../i18n'

export const INVOICE_DUE_DAYS = 14

function blankInvoice() {
  const today = localDateInDays()
  return {
    editing: false,
    id: null as number | null,
    status: 'draft',
    locked: false,
    number: '',
    date: today,
    dueDate: localDateInDays(INVOICE_DUE_DAYS),
    deliveryDate: today,
    referenceNumber: '',
    headerText: '',
    footerText: '',
    notes: '',
    showGross: false,
    savingCustomer: false,
    previewOpen: false,
    previewSource: '',
  }
}

export function useInvoiceEditor() {
  const router = useRouter()
  const notify = useNotification()
  const shared = useDocumentEditor({ companyTaxRateForNewLines: true, what: 'invoice' })
  const { state, totals, currentUser } = shared
  const invoice = reactive(blankInvoice())
  // What the stored row holds, in the form a save would write: an export that
  // locks saves first when the screen differs from it.
  let storedSignature = ''

  const fileName = computed(() => documentFileName('Invoice', invoice.number))

  async function load(id: number, current: () => boolean): Promise<boolean> {
    const stored = await getInvoiceWithItems(id)
    if (!stored || !current()) return Boolean(stored)
    Object.assign(invoice, {
      editing: true,
      id: stored.id,
      status: text(stored.status) || 'draft',
      locked: Boolean(stored.locked_at),
      number: stored.invoice_number,
      date: text(stored.invoice_date),
      dueDate: text(stored.due_date),
      deliveryDate: text(stored.delivery_date),
      referenceNumber: text(stored.reference_number),
      headerText: text(stored.header_text),
      footerText: text(stored.footer_text),
      notes: text(stored.notes),
    })
    state.currency = stored.currency || 'EUR'
    state.customer = customerCopyOf(stored)
    if (stored.customer_id != null) {
      await shared.restorePickedCustomer(stored.customer_id, stored.customer_name, stored.user_id, current)
    }
    state.lines = linesFromItems(stored.items ?? [])
    storedSignature = signature(invoice.status)
    return true
  }

  /** Opens the invoice the route names ("new" or absent for a blank one). */
  async function open(routeId: string | undefined): Promise<void> {
    // An export that saved a new invoice moves the address to the stored one, which is already shown.
    if (routeId !== undefined && invoice.id !== null && routeId === String(invoice.id)) return
    Object.assign(invoice, blankInvoice())
    storedSignature = ''
    return shared.openDocument(routeId, {
      listPath: '/invoices',
      companyForStored: true,
      load,
      async fresh(userId, company, current) {
        const number = await nextInvoiceNumber(userId)
        if (!current()) return
        invoice.number = number
        invoice.headerText = company?.default_invoice_header || dictionaryText('invoice.default_header')
        invoice.footerText = company?.default_invoice_footer || dictionaryText('invoice.default_footer')
        state.currency = company?.default_currency || 'EUR'
      },
    })
  }

  function items(): InvoiceItemInput[] {
    return itemRecords(state.lines).map((record, index) => ({
      appointment_id: state.lines[index].appointmentId ?? null,
      ...record,
    }))
  }

  function record(status: string, storing: 'create' | 'update') {
    return {
      invoice_number: invoice.number,
      ...shared.customerColumns(storing),
      invoice_date: invoice.date,
      due_date: optionalText(invoice.dueDate, storing),
      delivery_date: optionalText(invoice.deliveryDate, storing),
      reference_number: optionalText(invoice.referenceNumber, storing),
      header_text: optionalText(invoice.headerText, storing),
      footer_text: optionalText(invoice.footerText, storing),
      total_amount: totals.value.grossTotal,
      status,
      notes: optionalText(invoice.notes, storing),
      currency: state.currency,
    }
  }

  function signature(status: string): string {
    return JSON.stringify([record(status, 'update'), items()])
  }

  /**
   * Writes the invoice; true when it was written. A new invoice becomes the
   * stored one, so a later save updates it. A failure is told to the user with
   * its reason and leaves the form as it is.
   */
  async function write(status: string): Promise<boolean> {
    const user = currentUser.value
    if (!user) return false
    if (state.lines.length === 0) {
      notify.error(saveFailedText(i18n.global.t('common.no_items_to_save')))
      return false
    }
    if (!shared.numbersReadable()) return false
    try {
      if (invoice.id !== null) {
        await updateInvoice({ id: invoice.id, ...record(status, 'update'), items: items() })
      } else {
        const created = { ...record(status, 'create'), user_id: user.id }
        const picked = state.pickedCustomer ? { customer_id: state.pickedCustomer.id } : {}
        invoice.id = await createInvoice({ ...created, ...picked }, items())
        invoice.editing = true
        invoice.status = status
      }
      return true
    } catch (error) {
      console.error('Failed to save invoice:', error)
      const reason = uniqueConflict(error, 'invoices.invoice_number')
        ? i18n.global.t('invoice.number_in_use', { number: invoice.number })
        : failureReason(error)
      notify.error(saveFailedText(reason))
      return false
    }
  }

  async function save(status: 'draft' | 'sent'): Promise<void> {
    if (!currentUser.value || state.lines.length === 0) return
    state.saving = true
    try {
      if (await write(status)) await router.push('/invoices')
    } finally {
      state.saving = false
    }
  }

  async function saveAsCustomer(): Promise<void> {
    const user = currentUser.value
    const c = state.customer
    if (!user || c.name === '') return
    invoice.savingCustomer = true
    const fields = {
      name: c.name,
      email: optionalText(c.email, 'create'),
      phone: optionalText(c.phone, 'create'),
      address: optionalText(c.address, 'create'),
      postal_code: optionalText(c.postalCode, 'create'),
      city: optionalText(c.city, 'create'),
      country: optionalText(c.country, 'create'),
    }
    try {
      const id = await createCustomer({ ...fields, created_by: user.id })
      state.pickedCustomer = {
        id,
        created_by: user.id,
        company_name: null,
        ...Object.fromEntries(Object.entries(fields).map(([key, value]) => [key, value ?? null])),
      } as never
    } catch (error) {
      console.error('Failed to save customer:', error)
      notify.error(saveFailedText(failureReason(error)))
    } finally {
      invoice.savingCustomer = false
    }
  }

  function applyPlaceholders(source: string): string {
    const date = (value: string) => (value ? documentDate(value) : '')
    return replacePlaceholders(source, [
      ['{due_date}', date(invoice.dueDate)],
      ['{delivery_date}', date(invoice.deliveryDate)],
      ['{invoice_date}', date(invoice.date)],
      ['{invoice_number}', invoice.number],
      ['{reference_number}', invoice.referenceNumber],
      ...shared.sharedPlaceholders(),
    ])
  }

  function pdfData(): InvoicePdfData {
    return {
      ...shared.pdfFields(invoice.headerText, invoice.footerText),
      invoiceNumber: invoice.number,
      invoiceDate: invoice.date,
      deliveryDate: invoice.deliveryDate,
      dueDate: invoice.dueDate,
      referenceNumber: invoice.referenceNumber,
    }
  }

  async function preview(): Promise<void> {
    if (invoice.locked) {
      try {
        const stored = invoice.id !== null ? await getInvoicePdf(invoice.id) : null
        if (!stored) return
        invoice.previewSource = `data:application/pdf;base64,${stored}`
        invoice.previewOpen = true
      } catch (error) {
        console.error('Failed to load stored PDF:', error)
      }
      return
    }
    // The document would print an unreadable number as 0, which the form does not show.
    if (!shared.numbersReadable()) return
    try {
      invoice.previewSource = (await renderInvoicePdf(pdfData(), applyPlaceholders)).dataUri
      invoice.previewOpen = true
    } catch (error) {
      console.error('Failed to generate PDF preview:', error)
    }
  }

  /** An export locks a stored, issued invoice that is not locked yet. */
  function exportLocks(): boolean {
    return invoice.id !== null && !invoice.locked && invoice.status !== 'draft'
  }

  // A second press of Download while an export runs (a double click) would
  // save a new invoice twice under one number, or write a second render over
  // the file whose first render was locked with the invoice.
  const exportPdf = oneAtATime(exportOnce)

  async function exportOnce(): Promise<void> {
    if (invoice.locked) return downloadStoredPdf()
    if (!shared.numbersReadable()) return
    const locking = exportLocks()
    const unsaved = invoice.id === null
    // A number printed on a document must be recorded: a new invoice is saved
    // first, as a draft that stays unlocked. The locked copy must be what the
    // invoice row says: unsaved changes are saved first, with the status as
    // loaded. When that save fails nothing is exported.
    if (unsaved || (locking && signature(invoice.status) !== storedSignature)) {
      if (!(await write(invoice.status))) return
      storedSignature = signature(invoice.status)
      if (unsaved && invoice.id !== null) void router.replace(`/invoices/${invoice.id}`)
    }
    let rendered
    try {
      rendered = await renderInvoicePdf(pdfData(), applyPlaceholders)
    } catch (error) {
      console.error('Failed to generate PDF:', error)
      notify.error(saveFailedText(failureReason(error)))
      return
    }
    try {
      if (!(await shared.saveFile(fileName.value, rendered.bytes))) return
      if (locking && invoice.id !== null) {
        await lockInvoice(invoice.id, rendered.base64)
        invoice.locked = true
      }
    } catch (error) {
      console.error('Failed to save PDF:', error)
      notify.error(saveFailedText(failureReason(error)))
    }
  }

  async function downloadStoredPdf(): Promise<void> {
    try {
      const stored = invoice.id !== null ? await getInvoicePdf(invoice.id) : null
      if (!stored) return
      await shared.saveFile(fileName.value, base64ToBytes(stored))
    } catch (error) {
      console.error('Failed to download stored PDF:', error)
      notify.error(saveFailedText(failureReason(error)))
    }
  }

  return {
    ...shared,
    invoice,
    fileName,
    open,
    save,
    saveAsCustomer,
    applyPlaceholders,
    preview,
    exportPdf,
  }
}

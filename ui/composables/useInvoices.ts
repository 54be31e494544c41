// State of the invoice list: the rows, marking paid, deleting, and the
// from-template dialog's templates, customer search and creation.
import { ref } from 'vue'
import { createInvoiceFromTemplate } from '../services/conversions'
import { deleteInvoice, listInvoices, setInvoiceStatus } from '../services/invoices'
import { listTemplates } from '../services/templates'
import { searchCustomers } from '../services/search'
import type { Customer, InvoiceListRow, TemplateSummary } from '../utils/records'
import { localDate, now } from '../utils/clock'
import { useDocumentList } from './useDocumentList'
import { useNotification } from './useNotification'
import { failureReason } from './failureText'
import { i18n } from '../i18n'

export const CUSTOMER_SEARCH_MIN_LENGTH = 2

/** Today's and yesterday's local calendar dates, "yyyy-MM-dd". */
export function paymentDays(): { today: string; yesterday: string } {
  const t = now()
  return {
    today: localDate(t),
    yesterday: localDate(new Date(t.getFullYear(), t.getMonth(), t.getDate() - 1)),
  }
}

export function useInvoices() {
  const list = useDocumentList<InvoiceListRow>(listInvoices, 'load invoices')
  const { currentUser, act } = list
  const notify = useNotification()

  /** Marks the invoice paid; an empty date keeps the stored payment date. */
  function markPaid(id: number, paymentDate: string): Promise<boolean> {
    return act(() => setInvoiceStatus(id, 'paid', paymentDate), 'Failed to mark invoice as paid:')
  }

  function remove(id: number): Promise<boolean> {
    return act(() => deleteInvoice(id), 'Failed to delete invoice:', 'delete')
  }

  const templates = ref<TemplateSummary[]>([])
  const customerResults = ref<Customer[]>([])

  async function loadTemplates(): Promise<void> {
    templates.value = []
    const userId = currentUser.value?.id
    if (userId === undefined || userId === null) return
    try {
      templates.value = await listTemplates(userId)
    } catch (cause) {
      console.error('Failed to load templates:', cause)
    }
  }

  // Neither delayed nor cancelled: each answer replaces the results when it arrives.
  async function findCustomers(text: string): Promise<void> {
    const userId = currentUser.value?.id
    if (text.length < CUSTOMER_SEARCH_MIN_LENGTH || userId === undefined || userId === null) {
      customerResults.value = []
      return
    }
    try {
      customerResults.value = await searchCustomers(text, userId)
    } catch (cause) {
      console.error('Failed to search customers:', cause)
    }
  }

  function clearCustomerResults(): void {
    customerResults.value = []
  }

  /** The id of the new draft invoice, or null when it could not be made (logged and told with its reason). */
  async function createFromTemplate(templateId: number, customer: Customer): Promise<number | null> {
    const userId = currentUser.value?.id
    if (userId === undefined || userId === null) return null
    try {
      return await createInvoiceFromTemplate(templateId, customer, userId)
    } catch (cause) {
      console.error('Failed to create invoice from template:', cause)
      notify.error(`${i18n.global.t('template.create_invoice_error')}: ${failureReason(cause)}`)
      return null
    }
  }

  return {
    invoices: list.rows,
    loading: list.loading,
    reload: list.reload,
    markPaid,
    remove,
    templates,
    loadTemplates,
    customerResults,
    findCustomers,
    clearCustomerResults,
    createFromTemplate,
  }
}

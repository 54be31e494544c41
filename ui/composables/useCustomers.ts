// The customers screen's state and actions: the signed-in user's customers,
// saving the add and edit form, and deleting a customer once no invoice or
// quote refers to it. Outcomes the user must see go out as notifications.
import { i18n } from '../i18n'
import { createCustomer, deleteCustomer, getCustomerDocumentCounts, listCustomers, updateCustomer } from '../services/records'
import type { Customer, CustomerDocumentCounts } from '../utils/records'
import { recordOwnerId } from './auth/storedUser'
import { useLoader } from './useLoader'
import { useNotification } from './useNotification'
import { deleteFailedText } from './failureText'

/** The form's data fields, in the order the dialog shows them. */
export const CUSTOMER_FIELDS = [
  'name',
  'email',
  'phone',
  'company_name',
  'vat_number',
  'address',
  'postal_code',
  'city',
  'country',
] as const

export type CustomerField = (typeof CUSTOMER_FIELDS)[number]

/**
 * The add and edit form. A field copied from a record where nothing is stored
 * stays null (absent) until the user types into it, and an absent field keeps
 * the stored value on an edit; a field the user emptied is the empty text and
 * replaces it.
 */
export type CustomerForm = Record<CustomerField, string | null>

export function emptyCustomerForm(): CustomerForm {
  return Object.fromEntries(CUSTOMER_FIELDS.map((field) => [field, ''])) as CustomerForm
}

export function customerForm(customer: Customer): CustomerForm {
  return Object.fromEntries(CUSTOMER_FIELDS.map((field) => [field, customer[field] ?? null])) as CustomerForm
}

const SAVE_FAILED = 'Failed to save customer'

/** "2 invoices and 1 quote": the documents that keep a customer from being deleted. */
export function documentsText(counts: CustomerDocumentCounts): string {
  const { t } = i18n.global
  const parts: string[] = []
  if (counts.invoices > 0) {
    parts.push(`${counts.invoices} ${t(counts.invoices === 1 ? 'invoice.invoice_label' : 'nav.invoices').toLowerCase()}`)
  }
  if (counts.quotes > 0) {
    parts.push(`${counts.quotes} ${t(counts.quotes === 1 ? 'quote.quote_label' : 'nav.quotes').toLowerCase()}`)
  }
  return parts.join(` ${t('common.and')} `)
}

export function useCustomers() {
  const notify = useNotification()
  const loader = useLoader<Customer[], [number]>(listCustomers, [], 'load customers')

  function load(): Promise<boolean> {
    return loader.load(recordOwnerId())
  }

  /** Updates the customer `id` with the form as it stands, or creates one when `id` is null. */
  async function save(form: CustomerForm, id: number | null): Promise<boolean> {
    try {
      if (id !== null) await updateCustomer({ ...form, id })
      else await createCustomer({ ...form, created_by: recordOwnerId() })
    } catch (error) {
      console.error('Failed to save customer:', error)
      notify.error(error instanceof Error && error.message ? error.message : SAVE_FAILED)
      return false
    }
    await load()
    return true
  }

  /** Deletes the customer unless documents refer to it, which the user is told instead. */
  async function remove(customer: Pick<Customer, 'id'>): Promise<boolean> {
    try {
      const counts = await getCustomerDocumentCounts(customer.id)
      if (counts.invoices > 0 || counts.quotes > 0) {
        notify.error(i18n.global.t('customer.has_documents', { documents: documentsText(counts) }))
        return false
      }
      await deleteCustomer(customer.id)
    } catch (error) {
      console.error('Failed to delete customer:', error)
      notify.error(deleteFailedText(error))
      return false
    }
    await load()
    return true
  }

  return { customers: loader.data, loading: loader.loading, load, save, remove }
}

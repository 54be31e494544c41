// What the invoice, quote and template editors share: the current user, the
// company details, the customer search and pick with the document's own copy of
// the customer, the line items with their totals, and writing an exported file.
// Each editor adds its own fields, loading, saving and PDF on top of this.
import { computed, reactive } from 'vue'
import { useRouter } from 'vue-router'
import { useAuth } from './useAuth'
import { i18n } from '../i18n'
import { getCompanyInfo, getCustomer } from '../services/records'
import { searchCustomers } from '../services/search'
import type { CompanyInfo, Customer, Product } from '../utils/records'
import { chooseSavePath, writeFileBytes } from '../services/documentFiles'
import { formatCurrency } from '../utils/format'
import { readNumber } from '../utils/numberText'
import { latestAnswer } from '../utils/latestAnswer'
import { useNotification } from './useNotification'
import {
  documentTotals,
  hasUnreadableNumber,
  lineNet,
  newLineItem,
  nextLineKey,
  numberOrZero,
  recalcLineTotal,
  renumber,
  type LineItem,
} from '../utils/lineItems'

export const CUSTOMER_SEARCH_MIN_LENGTH = 2
export const PDF_FILTER = { name: 'PDF', extensions: ['pdf'] }

/** The document's own copy of its customer: editing it never changes the customer record. */
export interface CustomerCopy {
  name: string
  company: string
  email: string
  phone: string
  address: string
  postalCode: string
  city: string
  country: string
}

export type NumberField = 'quantity' | 'unitPrice' | 'taxRate' | 'discount'

/** A stored document item as the three item tables hold it. */
export interface StoredItem {
  position: number
  description: string | null
  notes?: string | null
  quantity: number | null
  unit?: string | null
  unit_price: number | null
  tax_rate?: number | null
  discount?: number | null
  total?: number | null
  appointment_id?: number | null
}

/** The customer copy columns that invoices and quotes both keep. */
export interface StoredCustomerCopy {
  customer_name: string | null
  customer_company: string | null
  customer_email: string | null
  customer_phone: string | null
  customer_address: string | null
  customer_postal_code: string | null
  customer_city: string | null
  customer_country: string | null
}

/** How one editor opens its document; the shared opening calls these in turn. */
export interface OpeningSteps {
  /** The list the editor returns to when the route names no document. */
  listPath: string
  /** Whether the company details are read before a stored document too. */
  companyForStored: boolean
  /** Fills the form from the stored document; false when there is none. `current` turns false once another opening began. */
  load(id: number, current: () => boolean): Promise<boolean>
  /** Fills the form of a new document. */
  fresh(userId: number, company: CompanyInfo | null, current: () => boolean): Promise<void>
}

export function customerCopyOf(stored: StoredCustomerCopy): CustomerCopy {
  return {
    name: text(stored.customer_name),
    company: text(stored.customer_company),
    email: text(stored.customer_email),
    phone: text(stored.customer_phone),
    address: text(stored.customer_address),
    postalCode: text(stored.customer_postal_code),
    city: text(stored.customer_city),
    country: text(stored.customer_country),
  }
}

export function emptyCustomerCopy(): CustomerCopy {
  return { name: '', company: '', email: '', phone: '', address: '', postalCode: '', city: '', country: '' }
}

export const text = (value: string | null | undefined): string => value ?? ''

/** A dictionary text as written: its document placeholders stay for the PDF to fill. */
export function dictionaryText(key: string): string {
  return i18n.global.t(key)
}

/** One editor line per stored item, in stored order; `total` is computed afresh where the table keeps none. */
export function linesFromItems(items: readonly StoredItem[], computeTotal = false): LineItem[] {
  return items.map((item) => {
    const line: LineItem = {
      key: nextLineKey(),
      position: item.position,
      description: text(item.description),
      notes: text(item.notes),
      notesExpanded: text(item.notes) !== '',
      quantity: numberOrZero(item.quantity),
      unit: item.unit || 'piece',
      unitPrice: numberOrZero(item.unit_price),
      taxRate: numberOrZero(item.tax_rate),
      discount: numberOrZero(item.discount),
      total: computeTotal ? 0 : numberOrZero(item.total),
    }
    if (computeTotal) line.total = lineNet(line)
    if (item.appointment_id !== undefined) line.appointmentId = item.appointment_id
    return line
  })
}

/** The item records written for the lines, in line order; empty notes are left out. */
export function itemRecords(lines: readonly LineItem[]) {
  return lines.map((line) => {
    const record: {
      position: number
      description: string
      notes?: string
      quantity: number
      unit: string
      unit_price: number
      tax_rate: number
      discount: number
      total: number
    } = {
      position: line.position,
      description: line.description,
      quantity: numberOrZero(line.quantity),
      unit: line.unit,
      unit_price: numberOrZero(line.unitPrice),
      tax_rate: numberOrZero(line.taxRate),
      discount: numberOrZero(line.discount),
      total: numberOrZero(line.total),
    }
    if (line.notes !== '') record.notes = line.notes
    return record
  })
}

/** The lines as the PDF builder draws them. */
export function pdfItems(lines: readonly LineItem[]) {
  return itemRecords(lines).map(({ unit_price, tax_rate, ...rest }) => ({
    ...rest,
    unitPrice: unit_price,
    taxRate: tax_rate,
  }))
}

/**
 * An optional text of a document record. A new document leaves an empty field out
 * (stored as absent); a stored one sends it as it stands, so a field the user
 * cleared is cleared in storage too instead of keeping its old text.
 */
export function optionalText(value: string, storing: 'create' | 'update'): string | undefined {
  if (value !== '') return value
  return storing === 'update' ? '' : undefined
}

export function useDocumentEditor(options: { companyTaxRateForNewLines: boolean; what: string }) {
  const { currentUser } = useAuth()
  const router = useRouter()
  const notify = useNotification()
  // A turn per opening, so a slow answer for an earlier route never fills the form.
  const openings = latestAnswer()
  const state = reactive({
    companyInfo: null as CompanyInfo | null,
    pickedCustomer: null as Customer | null,
    customerSearch: '',
    customerResults: [] as Customer[],
    customer: emptyCustomerCopy(),
    lines: [] as LineItem[],
    currency: 'EUR',
    saving: false,
  })

  const totals = computed(() => documentTotals(state.lines))

  function resetShared(): void {
    state.companyInfo = null
    state.pickedCustomer = null
    state.customerSearch = ''
    state.customerResults = []
    state.customer = emptyCustomerCopy()
    state.lines = []
    state.currency = 'EUR'
    state.saving = false
  }

  /**
   * Opens the document the route names ("new" or none for a blank one), from the
   * initial state; without a current user the form stays as it is.
   */
  async function openDocument(routeId: string | undefined, steps: OpeningSteps): Promise<void> {
    const current = openings.take()
    resetShared()
    const user = currentUser.value
    if (!user) return
    const stored = routeId !== undefined && routeId !== 'new'
    try {
      const company = !stored || steps.companyForStored ? await getCompanyInfo(user.id) : null
      if (!current()) return
      state.companyInfo = company
      if (!stored) return await steps.fresh(user.id, company, current)
      const id = Number(routeId)
      const found = Number.isInteger(id) && (await steps.load(id, current))
      if (!found && current()) await router.replace(steps.listPath)
    } catch (error) {
      console.error(`Failed to load ${options.what}:`, error)
    }
  }

  /** Each change searches at once; searches may overlap and the answer that arrives last is shown. */
  async function setCustomerSearch(value: string): Promise<void> {
    state.customerSearch = value
    const userId = currentUser.value?.id
    if (value.length < CUSTOMER_SEARCH_MIN_LENGTH || userId == null) {
      state.customerResults = []
      return
    }
    try {
      state.customerResults = await searchCustomers(value, userId)
    } catch (error) {
      console.error('Failed to search customers:', error)
    }
  }

  function pickCustomer(customer: Customer): void {
    state.pickedCustomer = customer
    state.customerResults = []
    state.customerSearch = ''
    state.customer = {
      name: text(customer.name),
      company: text(customer.company_name),
      email: text(customer.email),
      phone: text(customer.phone),
      address: text(customer.address),
      postalCode: text(customer.postal_code),
      city: text(customer.city),
      country: text(customer.country),
    }
  }

  /** "Edit" on the picked customer starts the document's customer and lines over. */
  function unpickCustomer(): void {
    state.pickedCustomer = null
    state.customer = emptyCustomerCopy()
    state.lines = []
  }

  /**
   * The picked customer of a stored document: its customer record, or a stand-in
   * carrying the document's name when the record is gone.
   */
  async function restorePickedCustomer(id: number, name: string, createdBy: number, current: () => boolean): Promise<void> {
    const found = await getCustomer(id)
    if (!current()) return
    if (found) {
      state.pickedCustomer = found
      if (state.customer.company === '') state.customer.company = text(found.company_name)
    } else {
      state.pickedCustomer = { id, name, created_by: createdBy } as Customer
    }
  }

  function addLine(): void {
    const taxRate = options.companyTaxRateForNewLines ? state.companyInfo?.tax_percentage : 0
    state.lines.push(newLineItem(state.lines.length + 1, taxRate))
  }

  function removeLine(index: number): void {
    state.lines.splice(index, 1)
    renumber(state.lines)
  }

  /**
   * Stores what a number field of the line now says: its number (an emptied field
   * counts as 0), or NaN while its text is not a number, which no save accepts.
   */
  function setNumber(line: LineItem, field: NumberField, value: string | number): void {
    line[field] = typeof value === 'number' ? value : readNumber(value, String(i18n.global.locale.value), 0)
    recalcLineTotal(line)
  }

  function pickProduct(line: LineItem, product: Product): void {
    line.description = product.name
    line.unitPrice = numberOrZero(product.unit_price)
    line.unit = product.unit || 'piece'
    line.taxRate = numberOrZero(product.tax_rate)
    if (product.description) {
      line.notes = product.description
      line.notesExpanded = true
    }
    recalcLineTotal(line)
  }

  /**
   * Whether every number field of the lines reads as a number; otherwise the
   * user is told to mend the marked fields and nothing may be saved or exported.
   */
  function numbersReadable(): boolean {
    if (!hasUnreadableNumber(state.lines)) return true
    notify.error(i18n.global.t('common.check_numbers'))
    return false
  }

  /** The customer copy columns of a document record. */
  function customerColumns(storing: 'create' | 'update') {
    const c = state.customer
    return {
      customer_name: c.name,
      customer_company: optionalText(c.company, storing),
      customer_email: optionalText(c.email, storing),
      customer_phone: optionalText(c.phone, storing),
      customer_address: optionalText(c.address, storing),
      customer_postal_code: optionalText(c.postalCode, storing),
      customer_city: optionalText(c.city, storing),
      customer_country: optionalText(c.country, storing),
    }
  }

  /**
   * The placeholders invoices and quotes share, after their own dates and numbers:
   * customer, contact person, company and the two totals.
   */
  function sharedPlaceholders(): [string, string][] {
    const { grossTotal, netTotal } = totals.value
    return [
      ['{customer_name}', state.customer.name],
      ['{customer_company}', state.pickedCustomer?.company_name || state.customer.company || ''],
      ['{contact_person}', state.companyInfo?.contact_person || currentUser.value?.name || ''],
      ['{company_name}', state.companyInfo?.company_name || ''],
      ['{total_amount}', formatCurrency(grossTotal, state.currency)],
      ['{net_amount}', formatCurrency(netTotal, state.currency)],
    ]
  }

  /** What the PDF of an invoice or a quote takes from the shared state (e-mail and phone are not printed). */
  function pdfFields(headerText: string, footerText: string) {
    const c = state.customer
    const { netTotal, taxAmounts, grossTotal } = totals.value
    return {
      companyInfo: state.companyInfo,
      customerCompany: c.company,
      customerName: c.name,
      customerAddress: c.address,
      customerPostalCode: c.postalCode,
      customerCity: c.city,
      customerCountry: c.country,
      headerText,
      footerText,
      items: pdfItems(state.lines),
      currency: state.currency,
      locale: String(i18n.global.locale.value),
      netTotal,
      taxAmounts,
      grossTotal,
    }
  }

  /** The line-item card's events, bound as one (`v-on`) by every editor. */
  const lineEvents = {
    add: addLine,
    remove: removeLine,
    number: setNumber,
    text: (line: LineItem, field: 'description' | 'notes' | 'unit', value: string) => {
      line[field] = value
    },
    toggleNotes: (line: LineItem) => {
      line.notesExpanded = !line.notesExpanded
    },
    pick: pickProduct,
  }

  /** Asks where to save and writes the bytes; false when the user cancelled. */
  async function saveFile(fileName: string, bytes: Uint8Array): Promise<boolean> {
    const path = await chooseSavePath(fileName, PDF_FILTER)
    if (path === null) return false
    await writeFileBytes(path, bytes)
    return true
  }

  return {
    currentUser,
    state,
    totals,
    openDocument,
    lineEvents,
    setCustomerSearch,
    pickCustomer,
    unpickCustomer,
    restorePickedCustomer,
    addLine,
    removeLine,
    setNumber,
    pickProduct,
    numbersReadable,
    customerColumns,
    sharedPlaceholders,
    pdfFields,
    saveFile,
  }
}

export type DocumentEditor = ReturnType<typeof useDocumentEditor>

// The table records: one plain object per table row, keyed by column name
// exactly as the database returns it. NULL columns read as null. Inputs for
// writing use the same names; a key left out binds as NULL. The data service
// writes and reads them and utils print them, so this module imports nothing.

export type InvoiceStatus = 'draft' | 'sent' | 'paid' | 'cancelled'
export type QuoteStatus = 'draft' | 'sent' | 'accepted' | 'rejected'
export type ItemUnit = 'piece' | 'hour' | 'flat_rate'

export interface User {
  id: number
  name: string
  created_at: string | null
  updated_at: string | null
  onboarding_completed: number
  uuid: string | null
  is_deleted: number
}

export interface Customer {
  id: number
  name: string
  email: string | null
  phone: string | null
  company_name: string | null
  vat_number: string | null
  address: string | null
  postal_code: string | null
  city: string | null
  country: string | null
  created_by: number
  created_at: string | null
  updated_at: string | null
  uuid: string | null
  is_deleted: number
}

export interface Product {
  id: number
  user_id: number
  name: string
  description: string | null
  unit_price: number
  unit: ItemUnit | string
  tax_rate: number
  created_at: string
  updated_at: string
  uuid: string | null
  is_deleted: number
}

export interface CompanyInfo {
  id: number
  user_id: number
  company_name: string | null
  address: string | null
  postal_code: string | null
  city: string | null
  country: string | null
  vat_number: string | null
  tax_number: string | null
  tax_percentage: number | null
  iban: string | null
  bic: string | null
  logo: string | null
  created_at: string | null
  updated_at: string | null
  bank_name: string | null
  default_invoice_header: string | null
  default_invoice_footer: string | null
  default_quote_header: string | null
  default_quote_footer: string | null
  contact_person: string | null
  uuid: string | null
  is_deleted: number
  default_currency: string | null
}

export interface Invoice {
  id: number
  uuid: string | null
  invoice_number: string
  user_id: number
  customer_id: number | null
  customer_name: string
  customer_email: string | null
  customer_phone: string | null
  customer_address: string | null
  customer_postal_code: string | null
  customer_city: string | null
  customer_country: string | null
  invoice_date: string
  due_date: string | null
  delivery_date: string | null
  reference_number: string | null
  header_text: string | null
  footer_text: string | null
  total_amount: number
  status: InvoiceStatus | string | null
  notes: string | null
  pdf_data: string | null
  locked_at: string | null
  is_deleted: number
  created_at: string | null
  updated_at: string | null
  currency: string | null
  paid_at: string | null
  customer_company: string | null
  items?: InvoiceItem[]
}

/** An invoice as the lists show it: no texts, items or stored PDF. */
export type InvoiceListRow = Pick<
  Invoice,
  | 'id'
  | 'uuid'
  | 'invoice_number'
  | 'customer_id'
  | 'customer_name'
  | 'invoice_date'
  | 'due_date'
  | 'total_amount'
  | 'currency'
  | 'status'
  | 'locked_at'
  | 'paid_at'
  | 'created_at'
>

export interface InvoiceItem {
  id: number
  invoice_id: number
  appointment_id: number | null
  position: number
  description: string
  quantity: number | null
  unit_price: number
  total: number
  unit: ItemUnit | string
  tax_rate: number
  discount: number
  uuid: string | null
  is_deleted: number
  notes: string | null
}

export interface Quote {
  id: number
  quote_number: string
  user_id: number
  customer_id: number
  customer_name: string
  customer_email: string | null
  customer_phone: string | null
  customer_address: string | null
  customer_postal_code: string | null
  customer_city: string | null
  customer_country: string | null
  quote_date: string
  valid_until: string | null
  total_amount: number
  status: QuoteStatus | string
  notes: string | null
  pdf_data: string | null
  created_at: string
  updated_at: string
  header_text: string | null
  footer_text: string | null
  uuid: string | null
  is_deleted: number
  currency: string | null
  customer_company: string | null
  items?: QuoteItem[]
}

export interface QuoteItem {
  id: number
  quote_id: number
  position: number
  description: string
  quantity: number
  unit_price: number
  total: number
  unit: ItemUnit | string
  tax_rate: number
  discount: number
  uuid: string | null
  is_deleted: number
  notes: string | null
}

export interface Template {
  id: number
  uuid: string | null
  user_id: number
  name: string
  header_text: string | null
  footer_text: string | null
  notes: string | null
  currency: string | null
  is_deleted: number
  created_at: string
  updated_at: string
  items?: TemplateItem[]
}

/** A row of `listTemplates`: the template with its item count and net total. */
export interface TemplateSummary extends Template {
  item_count: number
  total_amount: number
}

export interface TemplateItem {
  id: number
  template_id: number
  position: number
  description: string
  notes: string | null
  quantity: number
  unit: ItemUnit | string
  unit_price: number
  tax_rate: number
  discount: number
  is_deleted: number
}

export interface CustomerDocumentCounts {
  invoices: number
  quotes: number
}

export interface SearchResult {
  id: number
  type: 'customer' | 'invoice' | 'quote'
  title: string
  subtitle: string
}

export interface TopCustomer {
  name: string
  revenue: number
}

export interface DashboardStats {
  totalRevenue: number
  openInvoicesCount: number
  openInvoicesValue: number
  customerCount: number
  quoteConversionRate: number
  invoicesByStatus: Record<InvoiceStatus, number> & Record<string, number>
  recentInvoices: InvoiceListRow[]
  recentQuotes: Quote[]
  topCustomers: TopCustomer[]
}

export interface MonthlyRevenue {
  month: string
  revenue: number
  count: number
}

// ---- inputs of the writes ----

/** An optional input field: left out and null both bind as NULL. */
type Opt<T> = T | null | undefined

export interface CustomerInput {
  name?: Opt<string>
  email?: Opt<string>
  phone?: Opt<string>
  company_name?: Opt<string>
  vat_number?: Opt<string>
  address?: Opt<string>
  postal_code?: Opt<string>
  city?: Opt<string>
  country?: Opt<string>
  created_by: number
}

export type CustomerUpdate = Omit<CustomerInput, 'created_by'> & { id: number }

export interface ProductInput {
  user_id: number
  name: string
  description?: Opt<string>
  unit_price: number
  unit?: Opt<ItemUnit | string>
  tax_rate?: Opt<number>
}

export interface ProductUpdate {
  id: number
  name?: Opt<string>
  description?: Opt<string>
  unit_price?: Opt<number>
  unit?: Opt<ItemUnit | string>
  tax_rate?: Opt<number>
}

export interface CompanyInfoInput {
  user_id: number
  company_name?: Opt<string>
  contact_person?: Opt<string>
  address?: Opt<string>
  postal_code?: Opt<string>
  city?: Opt<string>
  country?: Opt<string>
  vat_number?: Opt<string>
  tax_number?: Opt<string>
  tax_percentage?: Opt<number>
  iban?: Opt<string>
  bic?: Opt<string>
  bank_name?: Opt<string>
  logo?: Opt<string>
  default_invoice_header?: Opt<string>
  default_invoice_footer?: Opt<string>
  default_quote_header?: Opt<string>
  default_quote_footer?: Opt<string>
  default_currency?: Opt<string>
}

/** One line of a document as the editors hand it in. */
export interface DocumentItemInput {
  position: number
  description: string
  notes?: Opt<string>
  quantity: number
  unit?: Opt<ItemUnit | string>
  unit_price: number
  tax_rate?: Opt<number>
  discount?: Opt<number>
  total: number
}

export interface InvoiceItemInput extends DocumentItemInput {
  appointment_id?: Opt<number>
}

export type QuoteItemInput = DocumentItemInput

export type TemplateItemInput = Omit<DocumentItemInput, 'total'> & { total?: Opt<number> }

interface CustomerCopies {
  customer_name: string
  customer_company?: Opt<string>
  customer_email?: Opt<string>
  customer_phone?: Opt<string>
  customer_address?: Opt<string>
  customer_postal_code?: Opt<string>
  customer_city?: Opt<string>
  customer_country?: Opt<string>
}

export interface InvoiceInput extends CustomerCopies {
  invoice_number: string
  user_id: number
  customer_id?: Opt<number>
  invoice_date: string
  due_date?: Opt<string>
  delivery_date?: Opt<string>
  reference_number?: Opt<string>
  header_text?: Opt<string>
  footer_text?: Opt<string>
  total_amount: number
  status: InvoiceStatus | string
  notes?: Opt<string>
  currency?: Opt<string>
}

type Partialize<T> = { [K in keyof T]?: Opt<T[K]> }

export type InvoiceUpdate = Partialize<Omit<InvoiceInput, 'user_id' | 'customer_id'>> & {
  id: number
  items?: InvoiceItemInput[]
}

export interface QuoteInput extends CustomerCopies {
  quote_number: string
  user_id: number
  customer_id: number
  quote_date: string
  valid_until?: Opt<string>
  header_text?: Opt<string>
  footer_text?: Opt<string>
  total_amount: number
  status: QuoteStatus | string
  notes?: Opt<string>
  currency?: Opt<string>
}

export type QuoteUpdate = Partialize<Omit<QuoteInput, 'user_id' | 'customer_id'>> & {
  id: number
  items?: QuoteItemInput[]
}

export interface TemplateInput {
  user_id: number
  name: string
  header_text?: Opt<string>
  footer_text?: Opt<string>
  notes?: Opt<string>
  currency?: Opt<string>
}

export type TemplateUpdate = Partialize<Omit<TemplateInput, 'user_id'>> & {
  id: number
  items?: TemplateItemInput[]
}

// Public face of the data-access service: the only interface module that runs
// SQL. Records, documents, the two conversions into invoices, numbering,
// search, dashboard figures, the change outbox, the "db-write" bus and the
// field-encryption calls; and the shared record types.
export type * from '../utils/records'

export { getDb, nowIso, newUuid } from './connection'
export { onDbWrite, emitDbWrite, dbWriteBus } from './dbWriteBus'
export {
  encryptedCustomerFields,
  encryptField,
  decryptField,
  encryptFields,
  decryptFields,
} from './fieldEncryption'
export {
  ensureOutboxTable,
  queueSyncChange,
  getEntityUuid,
  getRowJson,
  getItemRowJson,
  type SyncTable,
  type SyncOperation,
} from './outbox'
export {
  createUser,
  getUser,
  listUsers,
  renameUser,
  completeOnboarding,
  resetOnboarding,
  isOnboardingCompleted,
  createCustomer,
  getCustomer,
  listCustomers,
  updateCustomer,
  getCustomerDocumentCounts,
  deleteCustomer,
  createProduct,
  listProducts,
  updateProduct,
  deleteProduct,
  getCompanyInfo,
  saveCompanyInfo,
} from './records'
export {
  createInvoice,
  getInvoice,
  getInvoiceWithItems,
  listInvoices,
  updateInvoice,
  lockInvoice,
  deleteInvoice,
  setInvoiceStatus,
  getInvoicePdf,
} from './invoices'
export {
  createQuote,
  getQuote,
  getQuoteWithItems,
  listQuotes,
  updateQuote,
  setQuoteStatus,
  deleteQuote,
} from './quotes'
export {
  createTemplate,
  getTemplate,
  getTemplateWithItems,
  listTemplates,
  updateTemplate,
  deleteTemplate,
} from './templates'
export { convertQuoteToInvoice, createInvoiceFromTemplate } from './conversions'
export { customersReadable, reencryptCustomers } from './customerReencryption'
export { nextInvoiceNumber, nextQuoteNumber } from './numbering'
export { globalSearch, searchCustomers, searchProducts } from './search'
export { getDashboardStats, getMonthlyRevenue } from './dashboard'

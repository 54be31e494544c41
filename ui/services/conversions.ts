// The two ways to a new invoice besides the editor: from an accepted quote and
// from a template. The number is taken inside the write that creates the
// invoice, so no other save can claim it in between.
import { localDate, now } from '../utils/clock'
import { insertInvoice } from './invoices'
import { nextInvoiceNumber } from './numbering'
import { getQuoteWithItems } from './quotes'
import { getTemplateWithItems } from './templates'
import type { Customer, InvoiceItemInput } from '../utils/records'
import { writeTransaction } from './writes'

export const QUOTE_NOT_FOUND = 'Quote not found'
export const QUOTE_NOT_ACCEPTED = 'Only accepted quotes can be converted to invoices'
export const TEMPLATE_NOT_FOUND = 'Template not found'

/** Creates a draft invoice dated today from an accepted quote; the quote is not changed. */
export async function convertQuoteToInvoice(quoteId: number): Promise<number> {
  const quote = await getQuoteWithItems(quoteId)
  if (!quote) throw new Error(QUOTE_NOT_FOUND)
  if (quote.status !== 'accepted') throw new Error(QUOTE_NOT_ACCEPTED)
  const items: InvoiceItemInput[] = [...(quote.items ?? [])]
    .sort((a, b) => a.position - b.position)
    .map((item) => ({
      position: item.position,
      description: item.description,
      notes: item.notes,
      quantity: item.quantity,
      unit: item.unit || 'piece',
      unit_price: item.unit_price,
      tax_rate: item.tax_rate ?? 0,
      discount: item.discount ?? 0,
      total: item.total,
    }))
  return writeTransaction(async (pending) =>
    insertInvoice(
      pending,
      {
        invoice_number: await nextInvoiceNumber(quote.user_id),
        user_id: quote.user_id,
        customer_id: quote.customer_id,
        customer_name: quote.customer_name,
        customer_company: quote.customer_company,
        customer_email: quote.customer_email,
        customer_phone: quote.customer_phone,
        customer_address: quote.customer_address,
        customer_postal_code: quote.customer_postal_code,
        customer_city: quote.customer_city,
        customer_country: quote.customer_country,
        invoice_date: localDate(now()),
        header_text: quote.header_text,
        footer_text: quote.footer_text,
        total_amount: quote.total_amount,
        status: 'draft',
        notes: quote.notes,
        currency: quote.currency,
      },
      items,
    ),
  )
}

/**
 * Creates a draft invoice for the customer (a decrypted record) from a
 * template: dated today, due in 14 days, items renumbered from 1, the gross
 * total computed as the editor computes it, without rounding.
 */
export async function createInvoiceFromTemplate(templateId: number, customer: Customer, userId: number): Promise<number> {
  const template = await getTemplateWithItems(templateId)
  if (!template) throw new Error(TEMPLATE_NOT_FOUND)
  const items: InvoiceItemInput[] = [...(template.items ?? [])]
    .sort((a, b) => a.position - b.position)
    .map((item, index) => {
      const discount = item.discount ?? 0
      return {
        position: index + 1,
        description: item.description,
        notes: item.notes,
        quantity: item.quantity,
        unit: item.unit || 'piece',
        unit_price: item.unit_price,
        tax_rate: item.tax_rate ?? 0,
        discount,
        total: item.quantity * item.unit_price * (1 - discount / 100),
      }
    })
  const net = items.reduce((sum, item) => sum + item.total, 0)
  const tax = items.reduce((sum, item) => {
    const rate = item.tax_rate ?? 0
    return rate > 0 ? sum + (item.total * rate) / 100 : sum
  }, 0)
  const totalAmount = net + tax
  const today = now()
  const due = new Date(today.getFullYear(), today.getMonth(), today.getDate() + 14)
  return writeTransaction(async (pending) =>
    insertInvoice(
      pending,
      {
        invoice_number: await nextInvoiceNumber(userId),
        user_id: userId,
        customer_id: customer.id,
        customer_name: customer.name,
        customer_company: customer.company_name,
        customer_email: customer.email,
        customer_phone: customer.phone,
        customer_address: customer.address,
        customer_postal_code: customer.postal_code,
        customer_city: customer.city,
        customer_country: customer.country,
        invoice_date: localDate(today),
        due_date: localDate(due),
        header_text: template.header_text,
        footer_text: template.footer_text,
        total_amount: totalAmount,
        status: 'draft',
        notes: template.notes,
        currency: template.currency || 'EUR',
      },
      items,
    ),
  )
}

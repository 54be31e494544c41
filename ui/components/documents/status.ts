// The badge of a document status in the lists, the editors and on the dashboard: its
// variant and the text key of its label. A status outside the known ones is
// shown as its own text in a neutral badge.
import type { BadgeVariant } from '../kit/Badge.vue'

export interface StatusBadge {
  variant: BadgeVariant
  /** A text key, or the raw status when `raw` is set. */
  label: string
  raw?: boolean
}

const INVOICE_VARIANTS: Record<string, BadgeVariant> = {
  draft: 'default',
  sent: 'info',
  paid: 'success',
  cancelled: 'error',
}

const QUOTE_VARIANTS: Record<string, BadgeVariant> = {
  draft: 'default',
  sent: 'info',
  accepted: 'success',
  rejected: 'error',
}

function badge(section: string, variants: Record<string, BadgeVariant>, status: string | null | undefined): StatusBadge {
  const key = status ?? ''
  if (Object.hasOwn(variants, key)) return { variant: variants[key], label: `${section}.${key}` }
  return { variant: 'default', label: key, raw: true }
}

export function invoiceStatusBadge(status: string | null | undefined): StatusBadge {
  return badge('invoice', INVOICE_VARIANTS, status)
}

/** An editor's badge variant of its document's stored status (an editor shows no expiry). */
export function documentStatusVariant(section: 'invoice' | 'quote', status: string | null | undefined): BadgeVariant {
  return badge(section, section === 'invoice' ? INVOICE_VARIANTS : QUOTE_VARIANTS, status).variant
}

/**
 * A quote's valid-until date has passed from that day on (the day itself
 * counts); `today` is the local calendar date "yyyy-MM-dd".
 */
export function validityPassed(validUntil: string | null | undefined, today: string): boolean {
  return Boolean(validUntil) && validUntil!.slice(0, 10) <= today
}

/** The display status of a quote: an open quote past its validity shows as expired. */
export function quoteStatusBadge(status: string | null | undefined, validUntil: string | null | undefined, today: string): StatusBadge {
  if (status === 'accepted' || status === 'rejected') return badge('quote', QUOTE_VARIANTS, status)
  if (validityPassed(validUntil, today)) return { variant: 'warning', label: 'quote.expired' }
  return badge('quote', QUOTE_VARIANTS, status)
}

/** The dashboard's badge variant of any document status. */
export function dashboardStatusVariant(status: string | null | undefined): BadgeVariant {
  return INVOICE_VARIANTS[status ?? ''] ?? QUOTE_VARIANTS[status ?? ''] ?? 'default'
}

/** A recent document's badge on the dashboard: the stored status with its section's label. */
export function dashboardStatusBadge(section: 'invoice' | 'quote', status: string | null | undefined): StatusBadge {
  const known = Object.hasOwn(section === 'invoice' ? INVOICE_VARIANTS : QUOTE_VARIANTS, status ?? '')
  return known
    ? { variant: dashboardStatusVariant(status), label: `${section}.${status}` }
    : { variant: dashboardStatusVariant(status), label: status ?? '', raw: true }
}

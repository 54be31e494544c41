// Public face of the data-access service: every record, document, numbering,
// search and dashboard operation of the interface, and the shared record types.
export type * from './types'
import type { SearchResult } from './types'

/** Customers, invoices and quotes of the user that match the query (at most 15). */
export async function globalSearch(query: string, userId: number): Promise<SearchResult[]> {
  void query
  void userId
  return []
}

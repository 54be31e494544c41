// State of the quote list: the rows and the steps of a quote's life (accept,
// reject, convert into an invoice, delete).
import {
  convertQuoteToInvoice,
  deleteQuote,
  listQuotes,
  localDate,
  now,
  setQuoteStatus,
  type Quote,
} from '../services/database'
import { useDocumentList } from './useDocumentList'

export function useQuotes() {
  const list = useDocumentList<Quote>(listQuotes, 'load quotes')
  const { act } = list

  function accept(id: number): Promise<boolean> {
    return act(() => setQuoteStatus(id, 'accepted'), 'Failed to mark quote as accepted:')
  }

  function reject(id: number): Promise<boolean> {
    return act(() => setQuoteStatus(id, 'rejected'), 'Failed to mark quote as rejected:')
  }

  function remove(id: number): Promise<boolean> {
    return act(() => deleteQuote(id), 'Failed to delete quote:')
  }

  /** The id of the new invoice, or null when the conversion failed (logged). */
  async function convert(id: number): Promise<number | null> {
    try {
      return await convertQuoteToInvoice(id)
    } catch (cause) {
      console.error('Failed to convert quote to invoice:', cause)
      return null
    }
  }

  /** Today's local calendar date, against which validity is judged. */
  function today(): string {
    return localDate(now())
  }

  return { quotes: list.rows, loading: list.loading, reload: list.reload, accept, reject, remove, convert, today }
}

// State of the quote list: the rows and the steps of a quote's life (accept,
// reject, convert into an invoice, delete).
import { convertQuoteToInvoice } from '../services/conversions'
import { deleteQuote, listQuotes, setQuoteStatus } from '../services/quotes'
import type { Quote } from '../utils/records'
import { localDate, now } from '../utils/clock'
import { useDocumentList } from './useDocumentList'
import { useNotification } from './useNotification'
import { failureReason } from './failureText'

export function useQuotes() {
  const list = useDocumentList<Quote>(listQuotes, 'load quotes')
  const { act } = list
  const notify = useNotification()

  function accept(id: number): Promise<boolean> {
    return act(() => setQuoteStatus(id, 'accepted'), 'Failed to mark quote as accepted:')
  }

  function reject(id: number): Promise<boolean> {
    return act(() => setQuoteStatus(id, 'rejected'), 'Failed to mark quote as rejected:')
  }

  function remove(id: number): Promise<boolean> {
    return act(() => deleteQuote(id), 'Failed to delete quote:', 'delete')
  }

  // The quotes being converted: a second press meanwhile (a double click)
  // would make a second invoice of the one the user asked for.
  const converting = new Set<number>()

  /**
   * The id of the new invoice, or null when the conversion failed (logged and
   * told with its reason) or when this quote's conversion is already under way.
   */
  async function convert(id: number): Promise<number | null> {
    if (converting.has(id)) return null
    converting.add(id)
    try {
      return await convertQuoteToInvoice(id)
    } catch (cause) {
      console.error('Failed to convert quote to invoice:', cause)
      // Fixed English, the same in every language, followed by the reason.
      notify.error(`Failed to convert quote to invoice: ${failureReason(cause)}`)
      return null
    } finally {
      converting.delete(id)
    }
  }

  /** Today's local calendar date, against which validity is judged. */
  function today(): string {
    return localDate(now())
  }

  return { quotes: list.rows, loading: list.loading, reload: list.reload, accept, reject, remove, convert, today }
}

// What a failure notification says about its cause: the error's own text, and
// for a document number that another document already holds, a sentence the
// user can act on instead of the database's constraint message.
import { i18n } from '../i18n'

/** The error's own text: an Error's message, a text as it is, anything else as text. */
export function failureReason(error: unknown): string {
  if (error instanceof Error) return error.message || error.name
  return typeof error === 'string' ? error : String(error)
}

/** Whether the database refused the write because `column` ("invoices.invoice_number") must be unique. */
export function uniqueConflict(error: unknown, column: string): boolean {
  return failureReason(error).includes(`UNIQUE constraint failed: ${column}`)
}

/** The notification of a failed save: "Saving failed: " and the reason. */
export function saveFailedText(reason: string): string {
  return i18n.global.t('common.save_failed', { reason })
}

/** The notification of a failed deletion: "Deleting failed: " and the reason. */
export function deleteFailedText(error: unknown): string {
  return i18n.global.t('common.delete_failed', { reason: failureReason(error) })
}

// The settings screen's stored part: the signed-in user's company details and
// document defaults as one form (read when the screen opens, written only on
// save), the redo of onboarding, and the program's version line.
import { reactive, ref, type Ref } from 'vue'
import { app } from '../services/host'
import { getCompanyInfo, resetOnboarding, saveCompanyInfo } from '../services/records'
import { i18n } from '../i18n'
import { readNumber } from '../utils/numberText'
import { useNotification } from './useNotification'
import { failureReason, saveFailedText } from './failureText'

/** The form's text fields; an empty field is stored as NULL. */
const TEXT_FIELDS = [
  'company_name',
  'contact_person',
  'address',
  'postal_code',
  'city',
  'country',
  'vat_number',
  'tax_number',
  'bank_name',
  'iban',
  'bic',
  'logo',
  'default_invoice_header',
  'default_invoice_footer',
  'default_quote_header',
  'default_quote_footer',
] as const

export type CompanyTextField = (typeof TEXT_FIELDS)[number]

export type CompanySettingsForm = Record<CompanyTextField, string> & {
  default_currency: string
  /** The stored number until the user edits the field, then the field's text. */
  tax_percentage: number | string | null
}

function emptyForm(): CompanySettingsForm {
  const texts = Object.fromEntries(TEXT_FIELDS.map((field) => [field, ''])) as Record<CompanyTextField, string>
  return { ...texts, default_currency: 'EUR', tax_percentage: null }
}

/** The percentage to store: none for an empty field, NaN for text that is no number (never stored). */
function taxPercentageValue(value: number | string | null): number | null {
  if (value === null) return null
  return typeof value === 'number' ? value : readNumber(value, String(i18n.global.locale.value), null)
}

export function useCompanySettings(userId: Ref<number | null>) {
  const notify = useNotification()
  const form = reactive(emptyForm())
  const saving = ref(false)
  /** The version line's number; empty when the shell does not answer it. */
  const version = ref('')

  async function load(): Promise<void> {
    if (userId.value !== null) {
      try {
        const row = await getCompanyInfo(userId.value)
        if (row) {
          for (const field of TEXT_FIELDS) form[field] = (row[field] as string | null) ?? ''
          form.tax_percentage = row.tax_percentage
          form.default_currency = row.default_currency || 'EUR'
        }
      } catch (error) {
        console.error('Failed to load settings:', error)
      }
    }
    try {
      version.value = await app.version()
    } catch {
      // No version line then.
    }
  }

  /** Writes the form; answers whether it was stored (nothing is without a user). */
  async function save(): Promise<boolean> {
    if (userId.value === null || saving.value) return false
    const taxPercentage = taxPercentageValue(form.tax_percentage)
    if (Number.isNaN(taxPercentage)) {
      notify.error(i18n.global.t('common.check_numbers'))
      return false
    }
    saving.value = true
    const text = (value: string) => (value === '' ? null : value)
    const texts = Object.fromEntries(TEXT_FIELDS.map((field) => [field, text(form[field])])) as Record<
      CompanyTextField,
      string | null
    >
    try {
      await saveCompanyInfo({
        user_id: userId.value,
        ...texts,
        tax_percentage: taxPercentage,
        default_currency: form.default_currency || 'EUR',
      })
      return true
    } catch (error) {
      console.error('Failed to save settings:', error)
      notify.error(saveFailedText(failureReason(error)))
      return false
    } finally {
      saving.value = false
    }
  }

  /** Marks onboarding not completed for the user; answers whether it was. */
  async function redoOnboarding(): Promise<boolean> {
    if (userId.value === null) return false
    try {
      await resetOnboarding(userId.value)
      return true
    } catch (error) {
      console.error('Failed to reset onboarding:', error)
      return false
    }
  }

  return { form, saving, version, load, save, redoOnboarding }
}

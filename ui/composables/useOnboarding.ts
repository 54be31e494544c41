// The onboarding's data: what an earlier, unfinished onboarding left (the first
// user and its company details) and the finish that creates (or, when redone,
// renames) the user, stores the company details, marks onboarding completed
// and logs the user in.
import { ref } from 'vue'
import { useRouter } from 'vue-router'
import { useI18n } from 'vue-i18n'
import { useAuth } from './useAuth'
import { useNotification } from './useNotification'
import {
  completeOnboarding,
  createUser,
  getCompanyInfo,
  listUsers,
  renameUser,
  saveCompanyInfo,
} from '../services/records'
import type { CompanyInfo } from '../utils/records'
import { emptyCompany, isCompanyEntered, type OnboardingCompany } from '../utils/onboardingCompany'

function fromRow(row: CompanyInfo): OnboardingCompany {
  return {
    companyName: row.company_name ?? '',
    address: row.address ?? '',
    postalCode: row.postal_code ?? '',
    city: row.city ?? '',
    country: row.country ?? '',
    vatNumber: row.vat_number ?? '',
    taxNumber: row.tax_number ?? '',
    taxPercentage: row.tax_percentage,
    iban: row.iban ?? '',
    bic: row.bic ?? '',
    bankName: row.bank_name ?? '',
  }
}

const text = (value: string) => (value.trim() === '' ? null : value)

async function saveCompany(userId: number, c: OnboardingCompany): Promise<void> {
  // Columns the onboarding does not show keep what the user's record holds.
  const stored = await getCompanyInfo(userId)
  await saveCompanyInfo({
    user_id: userId,
    company_name: text(c.companyName),
    address: text(c.address),
    postal_code: text(c.postalCode),
    city: text(c.city),
    country: text(c.country),
    vat_number: text(c.vatNumber),
    tax_number: text(c.taxNumber),
    tax_percentage: c.taxPercentage,
    iban: text(c.iban),
    bic: text(c.bic),
    bank_name: text(c.bankName),
    contact_person: stored?.contact_person,
    logo: stored?.logo,
    default_invoice_header: stored?.default_invoice_header,
    default_invoice_footer: stored?.default_invoice_footer,
    default_quote_header: stored?.default_quote_header,
    default_quote_footer: stored?.default_quote_footer,
    default_currency: stored?.default_currency,
  })
}

export function useOnboarding() {
  const { t } = useI18n()
  const router = useRouter()
  const auth = useAuth()
  const notify = useNotification()

  const finishing = ref(false)
  /** The user this onboarding is for; set by the first finish that created one, so a retry renames it. */
  const existingUserId = ref<number | null>(null)
  const name = ref('')
  const company = ref<OnboardingCompany>(emptyCompany())
  /** Set when the company step was skipped: the finish then stores no company details. */
  const skipped = ref(false)

  /** Fills the form from what an earlier onboarding stored; a failure leaves it empty. */
  async function loadExisting(): Promise<void> {
    try {
      const users = await listUsers()
      if (users.length > 0) {
        existingUserId.value = users[0].id
        name.value = users[0].name
        const row = await getCompanyInfo(users[0].id)
        if (row) company.value = fromRow(row)
      }
    } catch (error) {
      console.error('Failed to load existing data:', error)
    }
  }

  async function finish(): Promise<void> {
    if (finishing.value) return
    finishing.value = true
    try {
      const userName = name.value.trim()
      let userId = existingUserId.value
      if (userId !== null) {
        await renameUser(userId, userName)
      } else {
        userId = await createUser(userName)
        existingUserId.value = userId
      }
      if (!skipped.value && isCompanyEntered(company.value)) await saveCompany(userId, company.value)
      await completeOnboarding(userId)
      auth.storeLogin({ id: userId, name: userName })
      await router.push('/')
    } catch (error) {
      console.error('Onboarding failed:', error)
      notify.error(t('auth.registration_failed'))
    } finally {
      finishing.value = false
    }
  }

  return { name, company, skipped, finishing, loadExisting, finish }
}

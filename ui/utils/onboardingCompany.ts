// The company details the onboarding asks for, as the form holds them.
export interface OnboardingCompany {
  companyName: string
  address: string
  postalCode: string
  city: string
  country: string
  vatNumber: string
  taxNumber: string
  taxPercentage: number | null
  iban: string
  bic: string
  bankName: string
}

export const ONBOARDING_STEPS = ['welcome', 'userName', 'companyInfo', 'security', 'completion'] as const
export type OnboardingStep = (typeof ONBOARDING_STEPS)[number]

export function emptyCompany(): OnboardingCompany {
  return {
    companyName: '',
    address: '',
    postalCode: '',
    city: '',
    country: '',
    vatNumber: '',
    taxNumber: '',
    taxPercentage: null,
    iban: '',
    bic: '',
    bankName: '',
  }
}

/** Entered when any field holds something; a tax percentage of 0 counts as empty. */
export function isCompanyEntered(company: OnboardingCompany): boolean {
  return Object.entries(company).some(([key, value]) =>
    key === 'taxPercentage' ? typeof value === 'number' && value !== 0 && !Number.isNaN(value) : value !== '',
  )
}

// The products screen's state and actions: the signed-in user's products, the
// add and edit form with its default tax rate from the company details, saving
// and deleting. Failures are written to the console only.
import { i18n } from '../i18n'
import { numberOrZero } from '../utils/lineItems'
import { readNumber } from '../utils/numberText'
import { useNotification } from './useNotification'
import { deleteFailedText, failureReason, saveFailedText } from './failureText'
import { createProduct, deleteProduct, getCompanyInfo, listProducts, updateProduct } from '../services/records'
import type { ItemUnit, Product } from '../utils/records'
import { recordOwnerId } from './auth/storedUser'
import { useLoader } from './useLoader'

/**
 * The add and edit form. The two number fields hold what their inputs emit,
 * text once the user has typed, and are turned into numbers only when saved.
 */
export interface ProductForm {
  name: string
  description: string
  unit_price: number | string
  unit: ItemUnit | string
  tax_rate: number | string
}

export function newProductForm(taxRate = 0): ProductForm {
  return { name: '', description: '', unit_price: 0, unit: 'hour', tax_rate: taxRate }
}

export function productForm(product: Product): ProductForm {
  return {
    name: product.name,
    description: product.description ?? '',
    unit_price: product.unit_price,
    unit: product.unit,
    tax_rate: product.tax_rate,
  }
}

/** A number field of the form: its number, 0 when emptied, NaN while its text is no number. */
function formNumber(value: number | string): number {
  return typeof value === 'number' ? value : readNumber(value, String(i18n.global.locale.value), 0)
}

/** The form as stored: an emptied number field is 0, never the empty text. */
function productFields(form: ProductForm) {
  return {
    name: form.name,
    description: form.description,
    unit_price: formNumber(form.unit_price),
    unit: form.unit,
    tax_rate: formNumber(form.tax_rate),
  }
}

export function useProducts() {
  const notify = useNotification()
  const loader = useLoader<Product[], [number]>(listProducts, [], 'load products')

  function load(): Promise<boolean> {
    return loader.load(recordOwnerId())
  }

  /** The company's default tax percentage, 0 without company details or when it cannot be read. */
  async function defaultTaxRate(): Promise<number> {
    try {
      const company = await getCompanyInfo(recordOwnerId())
      return numberOrZero(company?.tax_percentage)
    } catch (error) {
      console.error('Failed to load company info:', error)
      return 0
    }
  }

  /** Whether the form's number fields read as numbers; otherwise the user is told to mend them. */
  function check(form: ProductForm): boolean {
    if (!Number.isNaN(formNumber(form.unit_price)) && !Number.isNaN(formNumber(form.tax_rate))) return true
    notify.error(i18n.global.t('common.check_numbers'))
    return false
  }

  /** Updates the product `id` with the form, or creates one when `id` is null. */
  async function save(form: ProductForm, id: number | null): Promise<boolean> {
    try {
      const fields = productFields(form)
      // A form that was not checked is refused all the same: no typed amount is stored as another.
      if (Number.isNaN(fields.unit_price) || Number.isNaN(fields.tax_rate)) throw new Error(i18n.global.t('common.check_numbers'))
      if (id !== null) await updateProduct({ ...fields, id })
      else await createProduct({ ...fields, user_id: recordOwnerId() })
    } catch (error) {
      console.error('Failed to save product:', error)
      notify.error(saveFailedText(failureReason(error)))
      return false
    }
    await load()
    return true
  }

  async function remove(product: Pick<Product, 'id'>): Promise<boolean> {
    try {
      await deleteProduct(product.id)
    } catch (error) {
      console.error('Failed to delete product:', error)
      notify.error(deleteFailedText(error))
      return false
    }
    await load()
    return true
  }

  return { products: loader.data, loading: loader.loading, load, defaultTaxRate, check, save, remove }
}

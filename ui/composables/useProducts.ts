// The products screen's state and actions: the signed-in user's products, the
// add and edit form with its default tax rate from the company details, saving
// and deleting. Failures are written to the console only.
import { numberOrZero } from '../utils/lineItems'
import {
  createProduct,
  deleteProduct,
  getCompanyInfo,
  listProducts,
  updateProduct,
  type ItemUnit,
  type Product,
} from '../services/database'
import { recordOwnerId } from './storedUser'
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

/** The form as stored: an emptied number field is 0, never the empty text. */
function productFields(form: ProductForm) {
  return {
    name: form.name,
    description: form.description,
    unit_price: numberOrZero(form.unit_price),
    unit: form.unit,
    tax_rate: numberOrZero(form.tax_rate),
  }
}

export function useProducts() {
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

  /** Updates the product `id` with the form, or creates one when `id` is null. */
  async function save(form: ProductForm, id: number | null): Promise<boolean> {
    try {
      const fields = productFields(form)
      if (id !== null) await updateProduct({ ...fields, id })
      else await createProduct({ ...fields, user_id: recordOwnerId() })
    } catch (error) {
      console.error('Failed to save product:', error)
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
      return false
    }
    await load()
    return true
  }

  return { products: loader.data, loading: loader.loading, load, defaultTaxRate, save, remove }
}

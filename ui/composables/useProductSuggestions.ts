// State of one line's product suggestions: a quiet-time search of the user's
// products while the description is typed, the list of matches and the entry
// the keyboard or the pointer marks. Only the answer to the text currently in
// the field is ever shown: every text change makes a search on its way stale.
import { onScopeDispose, ref, shallowRef } from 'vue'
import { searchProducts } from '../services/search'
import type { Product } from '../utils/records'
import { storedUserId } from './auth/storedUser'
import { useLoader } from './useLoader'

export const SUGGESTION_DELAY_MS = 200
export const SUGGESTION_MIN_LENGTH = 2

export type ProductSearch = (query: string, userId: number) => Promise<Product[]>

function searchable(text: string): boolean {
  return text.trim() !== '' && text.length >= SUGGESTION_MIN_LENGTH
}

export function useProductSuggestions(search: ProductSearch = searchProducts) {
  const suggestions = shallowRef<Product[]>([])
  const isOpen = ref(false)
  const activeIndex = ref(-1)
  const loader = useLoader<Product[], [string, number]>(search, [], 'search products')
  const searching = loader.loading

  let pending: ReturnType<typeof setTimeout> | undefined

  function cancelPending(): void {
    clearTimeout(pending)
    pending = undefined
    loader.cancel()
  }

  function close(): void {
    isOpen.value = false
    activeIndex.value = -1
  }

  function clear(): void {
    suggestions.value = []
    close()
  }

  /** Every change of the field's text, typed or set from outside. */
  function textChanged(text: string): void {
    cancelPending()
    if (!searchable(text)) {
      clear()
      return
    }
    pending = setTimeout(() => void run(text), SUGGESTION_DELAY_MS)
  }

  /** The field gained the focus: a text long enough is searched at once. */
  function focused(text: string): void {
    if (text.length < SUGGESTION_MIN_LENGTH) return
    cancelPending()
    void run(text)
  }

  async function run(text: string): Promise<void> {
    pending = undefined
    if (!searchable(text)) {
      clear()
      return
    }
    const userId = storedUserId()
    if (userId === null) return
    if (await loader.load(text, userId)) {
      suggestions.value = loader.data.value
      isOpen.value = suggestions.value.length > 0
      activeIndex.value = -1
    } else if (loader.status.value === 'error') {
      clear()
    }
  }

  function moveDown(): void {
    activeIndex.value = Math.min(activeIndex.value + 1, suggestions.value.length - 1)
  }

  function moveUp(): void {
    activeIndex.value = Math.max(activeIndex.value - 1, -1)
  }

  function activeProduct(): Product | undefined {
    return activeIndex.value >= 0 ? suggestions.value[activeIndex.value] : undefined
  }

  /** After a pick nothing is searched or shown until the text changes or the field is focused again. */
  function picked(): void {
    cancelPending()
    clear()
  }

  onScopeDispose(() => cancelPending())

  return {
    suggestions,
    isOpen,
    activeIndex,
    searching,
    textChanged,
    focused,
    moveDown,
    moveUp,
    activeProduct,
    picked,
    close,
  }
}

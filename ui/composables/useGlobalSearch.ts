// State of the global search box: the text, the debounced search for the
// logged-in user, the answer list and the keyboard selection. Only the answer
// to the text currently in the box is ever shown.
import { onScopeDispose, ref } from 'vue'
import type { RouteLocationRaw } from 'vue-router'
import { globalSearch } from '../services/search'
import type { SearchResult } from '../utils/records'
import { latestAnswer } from '../utils/latestAnswer'
import { useAuth } from './useAuth'

export const SEARCH_QUIET_MS = 200
export const SEARCH_MIN_LENGTH = 2

export type SearchFunction = (query: string, userId: number) => Promise<SearchResult[]>

/** Where a result opens: customers are highlighted in their list, documents open themselves. */
export function resultLocation(result: SearchResult): RouteLocationRaw {
  switch (result.type) {
    case 'customer':
      return { path: '/customers', query: { highlight: String(result.id) } }
    case 'invoice':
      return `/invoices/${result.id}`
    case 'quote':
      return `/quotes/${result.id}`
  }
}

export function useGlobalSearch(search: SearchFunction = globalSearch) {
  const { currentUser } = useAuth()
  const query = ref('')
  const results = ref<SearchResult[]>([])
  const loading = ref(false)
  const isOpen = ref(false)
  const selectedIndex = ref(-1)

  let pending: ReturnType<typeof setTimeout> | undefined
  // A turn per change of the text; an answer of an older turn is stale.
  const turns = latestAnswer()

  function cancelPending(): () => boolean {
    clearTimeout(pending)
    pending = undefined
    return turns.take()
  }

  function setQuery(text: string): void {
    query.value = text
    const current = cancelPending()
    if (text.trim() === '' || text.length < SEARCH_MIN_LENGTH) {
      results.value = []
      isOpen.value = false
      loading.value = false
      return
    }
    loading.value = true
    pending = setTimeout(() => void run(text, current), SEARCH_QUIET_MS)
  }

  async function run(text: string, current: () => boolean): Promise<void> {
    pending = undefined
    const userId = currentUser.value?.id
    if (userId === undefined || userId === null) {
      loading.value = false
      return
    }
    let answer: SearchResult[]
    try {
      answer = await search(text, userId)
    } catch (error) {
      if (!current()) return
      console.error('Global search failed:', error)
      answer = []
    }
    if (!current()) return
    results.value = answer
    isOpen.value = true
    selectedIndex.value = -1
    loading.value = false
  }

  function selectNext(): void {
    if (results.value.length > 0) selectedIndex.value = Math.min(selectedIndex.value + 1, results.value.length - 1)
  }

  function selectPrevious(): void {
    selectedIndex.value = Math.max(selectedIndex.value - 1, -1)
  }

  function selectedResult(): SearchResult | undefined {
    return selectedIndex.value >= 0 ? results.value[selectedIndex.value] : undefined
  }

  /**
   * Closes the list and empties the box; an answer still on its way is dropped.
   * The results stay, so that focusing the field again reopens the list.
   */
  function close(): void {
    cancelPending()
    query.value = ''
    loading.value = false
    isOpen.value = false
    selectedIndex.value = -1
  }

  function reopen(): void {
    if (results.value.length > 0) isOpen.value = true
  }

  onScopeDispose(() => clearTimeout(pending))

  return { query, results, loading, isOpen, selectedIndex, setQuery, selectNext, selectPrevious, selectedResult, close, reopen }
}

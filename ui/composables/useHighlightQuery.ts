// The row a screen marks because another screen asked for it: the `highlight`
// query of the current route, read as a number. Shortly after it arrives the
// query is taken out of the address (without a new history entry), while the
// mark stays until the screen goes away or another highlight arrives.
import { onScopeDispose, ref, watch } from 'vue'
import { useRoute, useRouter } from 'vue-router'

export const HIGHLIGHT_CLEAR_DELAY_MS = 2500

export function useHighlightQuery() {
  const route = useRoute()
  const router = useRouter()
  const highlightedId = ref<number | null>(null)
  let clearTimer: ReturnType<typeof setTimeout> | undefined

  watch(
    () => route.query.highlight,
    (value) => {
      const text = Array.isArray(value) ? value[0] : value
      if (!text) return
      highlightedId.value = Number(text)
      clearTimeout(clearTimer)
      const path = route.path
      clearTimer = setTimeout(() => void router.replace({ path }), HIGHLIGHT_CLEAR_DELAY_MS)
    },
    { immediate: true },
  )

  onScopeDispose(() => clearTimeout(clearTimer))

  return { highlightedId }
}

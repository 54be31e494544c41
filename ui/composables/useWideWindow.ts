// Whether the window is wide (from 40rem on, the style framework's first
// breakpoint): the sidebar and the title bar's buttons exist only then, the
// bottom navigation only below it.
import { onScopeDispose, ref, type Ref } from 'vue'

export const WIDE_WINDOW_QUERY = '(min-width: 40rem)'

export function useWideWindow(): Ref<boolean> {
  const wide = ref(true)
  if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return wide
  const query = window.matchMedia(WIDE_WINDOW_QUERY)
  wide.value = query.matches
  const onChange = (event: MediaQueryListEvent) => {
    wide.value = event.matches
  }
  query.addEventListener('change', onChange)
  onScopeDispose(() => query.removeEventListener('change', onChange))
  return wide
}

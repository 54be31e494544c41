// The sidebar's minimised state, one per page, remembered across starts.
import { ref } from 'vue'
import { readStorage, writeStorage } from './auth/storage'

export const SIDEBAR_STORAGE_KEY = 'sidebar-minimized'

const isMinimized = ref(readStorage(SIDEBAR_STORAGE_KEY) === 'true')

function toggle(): void {
  isMinimized.value = !isMinimized.value
  writeStorage(SIDEBAR_STORAGE_KEY, isMinimized.value ? 'true' : 'false')
}

export function useSidebar() {
  return { isMinimized, toggle }
}

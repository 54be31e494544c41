// The navigation entries of the sidebar, the bottom bar and its "More" sheet,
// and the rule that decides which entry is active for a path.
import type { IconName } from '../kit/iconNames'

export interface NavEntry {
  /** Route name; the label is "nav.<name>". */
  name: string
  path: string
  icon: IconName
  activeIcon?: IconName
}

export const SIDEBAR_ENTRIES: NavEntry[] = [
  { name: 'home', path: '/', icon: 'Home24Regular' },
  { name: 'customers', path: '/customers', icon: 'People24Regular' },
  { name: 'products', path: '/products', icon: 'Box24Regular' },
  { name: 'quotes', path: '/quotes', icon: 'ClipboardTaskListLtr24Regular' },
  { name: 'invoices', path: '/invoices', icon: 'Document24Regular' },
  { name: 'templates', path: '/templates', icon: 'DocumentCopy24Regular' },
  { name: 'analysis', path: '/analysis', icon: 'DataBarVertical24Regular' },
  { name: 'settings', path: '/settings', icon: 'Settings24Regular' },
]

export const BOTTOM_TABS: NavEntry[] = [
  { name: 'home', path: '/', icon: 'Home24Regular', activeIcon: 'Home24Filled' },
  { name: 'invoices', path: '/invoices', icon: 'Document24Regular', activeIcon: 'Document24Filled' },
  {
    name: 'quotes',
    path: '/quotes',
    icon: 'ClipboardTaskListLtr24Regular',
    activeIcon: 'ClipboardTaskListLtr24Filled',
  },
  { name: 'customers', path: '/customers', icon: 'People24Regular', activeIcon: 'People24Filled' },
]

/** The slot of "More", after the four tabs. */
export const MORE_SLOT = BOTTOM_TABS.length

export const SHEET_ENTRIES: NavEntry[] = [
  { name: 'products', path: '/products', icon: 'Box24Regular' },
  { name: 'templates', path: '/templates', icon: 'DocumentCopy24Regular' },
  { name: 'analysis', path: '/analysis', icon: 'DataBarVertical24Regular' },
  { name: 'settings', path: '/settings', icon: 'Settings24Regular' },
]

/** "/" is active only on "/"; every other entry on its path and everything below it. */
export function isEntryActive(entryPath: string, currentPath: string): boolean {
  return entryPath === '/' ? currentPath === '/' : currentPath.startsWith(entryPath)
}

export function isMoreActive(currentPath: string): boolean {
  return SHEET_ENTRIES.some((entry) => isEntryActive(entry.path, currentPath))
}

/** Slot under the bottom bar's indicator: the active tab, else "More" when a sheet entry is active, else 0. */
export function indicatorSlot(currentPath: string): number {
  const tab = BOTTOM_TABS.findIndex((entry) => isEntryActive(entry.path, currentPath))
  if (tab >= 0) return tab
  return isMoreActive(currentPath) ? MORE_SLOT : 0
}

// The Fluent UI System Icons the interface draws. The build turns this list into
// the icon table (see the fluent-icons plug-in in vite.config.ts) and fails when
// a name has no glyph in @fluentui/svg-icons, so a misspelt icon never ships.
export const ICON_NAMES = [
  'Add24Regular',
  'ArrowCounterclockwise20Regular',
  'ArrowDownload24Regular',
  'ArrowSync24Regular',
  'ArrowUpload24Regular',
  'AutoFitWidth24Regular',
  'Box24Regular',
  'Checkmark24Regular',
  'CheckmarkCircle24Filled',
  'ChevronLeft24Regular',
  'ChevronRight24Regular',
  'ClipboardTaskListLtr24Filled',
  'ClipboardTaskListLtr24Regular',
  'Cloud24Regular',
  'DataBarVertical24Regular',
  'Delete24Regular',
  'Desktop24Regular',
  'Dismiss24Regular',
  'DismissCircle24Filled',
  'Document24Filled',
  'Document24Regular',
  'DocumentAdd24Regular',
  'DocumentCopy24Regular',
  'Edit24Regular',
  'Eye24Regular',
  'Fingerprint24Regular',
  'Folder24Regular',
  'Home24Filled',
  'Home24Regular',
  'Image24Regular',
  'Info24Filled',
  'LockClosed24Regular',
  'MoreHorizontal24Regular',
  'MoreVertical24Regular',
  'PanelLeftContract20Regular',
  'PanelLeftExpand20Regular',
  'People24Filled',
  'People24Regular',
  'Person24Regular',
  'PersonAdd24Regular',
  'ScanType24Regular',
  'Search24Regular',
  'Settings24Regular',
  'ShieldCheckmark24Regular',
  'Subtract24Regular',
  'Warning24Filled',
  'Warning24Regular',
  'WeatherMoon24Regular',
  'WeatherSunny24Regular',
] as const

export type IconName = (typeof ICON_NAMES)[number]

/** "ClipboardTaskListLtr24Regular" -> "clipboard_task_list_ltr_24_regular.svg" */
export function iconFileName(name: string): string {
  const snake = name
    .replace(/([a-z])([A-Z0-9])/g, '$1_$2')
    .replace(/([0-9])([A-Za-z])/g, '$1_$2')
    .toLowerCase()
  return `${snake}.svg`
}

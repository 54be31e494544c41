// Records that owners hand to the widget kit.
import type { IconName } from './iconNames'

export type IconSize = 'xs' | 'sm' | 'md' | 'lg' | 'xl' | '2xl'

/** One column of a DataTable; `key` is both the row field shown and the column's identity. */
export interface DataTableColumn {
  key: string
  label: string
  /** CSS width of the header cell. */
  width?: string
  align?: 'left' | 'right' | 'center'
}

/** One entry of an ActionMenu. */
export interface ActionMenuItem {
  label: string
  icon?: IconName
  onClick: () => void
  /** "danger" draws the entry in the error colour. */
  variant?: 'danger' | string
  /** false hides the entry. */
  show?: boolean
}

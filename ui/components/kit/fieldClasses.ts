// Classes of the plain form fields (text areas, selection lists) that screens
// draw beside the kit's `Input`, so every such field looks the same.
export const TEXTAREA_CLASS =
  'h-24 w-full resize-none rounded border border-outline bg-transparent px-3 py-2 text-sm text-on-surface outline-none focus:border-accent'
export const SELECT_CLASS =
  'w-full rounded border border-outline bg-transparent px-3 py-2 text-sm text-on-surface outline-none focus:border-accent'

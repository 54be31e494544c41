declare module 'virtual:fluent-icons' {
  /** SVG text of each icon in ICON_NAMES, filled with the current text colour. */
  const icons: Record<string, string>
  export default icons
}

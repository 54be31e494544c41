// The PDF documents use the standard Helvetica fonts, which can only show the
// WinAnsi (Windows-1252) character set. Every text is brought into that set
// before it is measured or drawn: a character outside it becomes its nearest
// WinAnsi form (accents dropped, ligatures spelled out, typographic dashes and
// spaces simplified) or, when there is none, a visible "?". Without this the
// drawing library writes such characters as two bytes each and the page shows
// unrelated glyphs ("Ł" printed as "A").

/** The characters Windows-1252 puts in 0x80-0x9F, besides ASCII and Latin-1. */
const CP1252_HIGH = '€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ'

/** Characters with no decomposition of their own, and their nearest WinAnsi forms. */
const NEAREST: Record<string, string> = {
  Ł: 'L',
  ł: 'l',
  Đ: 'D',
  đ: 'd',
  Ħ: 'H',
  ħ: 'h',
  ı: 'i',
  Ŧ: 'T',
  ŧ: 't',
  ẞ: 'SS',
  '\u2010': '-',
  '\u2011': '-',
  '\u2012': '–',
  '\u2015': '—',
  '\u2212': '-',
  '\u2032': "'",
  '\u2033': '"',
  '\t': ' ',
}

function isWinAnsi(char: string): boolean {
  const code = char.codePointAt(0)!
  if (code === 0x0a || code === 0x0d) return true // line structure, handled by the callers
  if (code >= 0x20 && code <= 0x7e) return true
  if (code >= 0xa0 && code <= 0xff) return true
  return CP1252_HIGH.includes(char)
}

function nearest(char: string): string {
  const mapped = NEAREST[char]
  if (mapped !== undefined) return mapped
  const code = char.codePointAt(0)!
  // Other control characters draw nothing.
  if (code < 0x20 || (code >= 0x7f && code < 0xa0)) return ''
  const decomposed = char.normalize('NFKD').replace(/[\u0300-\u036f]/g, '')
  if (decomposed !== '' && Array.from(decomposed).every(isWinAnsi)) return decomposed
  return '?'
}

/** The text in characters the standard fonts can show (see the file comment); line breaks are kept. */
export function toWinAnsi(text: string): string {
  let result = ''
  for (const char of text) result += isWinAnsi(char) ? char : nearest(char)
  return result
}

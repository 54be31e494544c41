// The PDF documents use the standard Helvetica fonts, which can only show the
// WinAnsi (Windows-1252) character set. Every text is brought into that set
// before it is measured or drawn: a character outside it becomes its nearest
// WinAnsi form (accents dropped, ligatures spelled out, typographic dashes and
// spaces simplified) or, when there is none, a visible "?". Without this the
// drawing library writes such characters as two bytes each and the page shows
// unrelated glyphs ("Ł" printed as "A"). Text pasted from other programs may
// write a letter as its base and a combining accent, or carry characters that
// show nothing on screen (zero-width spaces, byte order marks, soft hyphens,
// joiners): the accent joins its letter, and what shows nothing prints nothing.

/** The characters Windows-1252 puts in 0x80-0x9F, besides ASCII and Latin-1. */
const CP1252_HIGH = '€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ'

const SOFT_HYPHEN = '\u00ad'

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

/** Format characters (Unicode category Cf) and combining marks left without a composed letter. */
const SHOWS_NOTHING = /^[\p{Cf}\p{M}]$/u

function nearest(char: string): string {
  const mapped = NEAREST[char]
  if (mapped !== undefined) return mapped
  const code = char.codePointAt(0)!
  // Other control characters draw nothing.
  if (code < 0x20 || (code >= 0x7f && code < 0xa0)) return ''
  // What shows nothing on screen prints nothing; a combining mark with no
  // composed WinAnsi letter leaves its base letter, as a dropped accent does.
  if (SHOWS_NOTHING.test(char)) return ''
  const decomposed = char.normalize('NFKD').replace(/[\u0300-\u036f]/g, '')
  if (decomposed !== '' && Array.from(decomposed).every(isWinAnsi)) return decomposed
  return '?'
}

/** The text in characters the standard fonts can show (see the file comment); line breaks are kept. */
export function toWinAnsi(text: string): string {
  let result = ''
  // Composed first: "u" followed by a combining diaeresis is the WinAnsi "ü".
  for (const char of text.normalize('NFC')) {
    // The soft hyphen is in WinAnsi, but the fonts draw it as a plain hyphen.
    result += isWinAnsi(char) && char !== SOFT_HYPHEN ? char : nearest(char)
  }
  return result
}

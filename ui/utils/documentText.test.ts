import { describe, expect, it } from 'vitest'
import { documentFileName, formatDocumentDate, replacePlaceholders } from './documentText'

describe('formatDocumentDate', () => {
  it.each([
    ['2025-03-01', 'de', '01.03.2025'],
    ['2025-03-01', 'en', '03/01/2025'],
    ['2025-12-31', 'en', '12/31/2025'],
    ['', 'de', '-'],
    [null, 'en', '-'],
  ])('%j in %s is %s', (text, language, expected) => {
    expect(formatDocumentDate(text, language)).toBe(expected)
  })
})

describe('replacePlaceholders', () => {
  it.each([
    { name: 'every occurrence', text: '{a} and {a}', values: [['{a}', 'x']], out: 'x and x' },
    { name: 'an empty value removes the placeholder', text: 'Ref: {ref}.', values: [['{ref}', '']], out: 'Ref: .' },
    { name: 'other letter case stays', text: '{Due_Date}', values: [['{due_date}', '01.03.2025']], out: '{Due_Date}' },
    { name: 'unknown braces stay', text: '{nothing}', values: [['{due_date}', 'x']], out: '{nothing}' },
    { name: 'values are literal', text: 'Dear {name}', values: [['{name}', "A$&B $' $$ $1"]], out: "Dear A$&B $' $$ $1" },
    {
      name: 'a value is subject to the rows after its own, not before',
      text: '{a} {b}',
      values: [['{b}', '{a}'], ['{a}', 'A']],
      out: 'A A',
    },
    { name: 'the empty text', text: '', values: [['{a}', 'x']], out: '' },
  ] as const)('$name', ({ text, values, out }) => {
    expect(replacePlaceholders(text, values)).toBe(out)
  })
})

describe('documentFileName', () => {
  it.each([
    { name: 'a plain number', kind: 'Invoice', number: 'RE-2026-12-1', out: 'Invoice_RE-2026-12-1.pdf' },
    { name: 'slashes', kind: 'Invoice', number: 'RE/2026/17', out: 'Invoice_RE-2026-17.pdf' },
    { name: 'backslashes', kind: 'Quote', number: 'A\\2026\\0001', out: 'Quote_A-2026-0001.pdf' },
    { name: 'control characters', kind: 'Quote', number: 'A-2026\n-0001\t', out: 'Quote_A-2026-0001.pdf' },
    { name: 'umlauts and blanks stay', kind: 'Invoice', number: 'Müller 2026 Nr. 3', out: 'Invoice_Müller 2026 Nr. 3.pdf' },
  ] as const)('$name', ({ kind, number, out }) => {
    expect(documentFileName(kind, number)).toBe(out)
  })
})

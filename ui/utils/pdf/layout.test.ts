// @vitest-environment node
// Every text of a document stays inside its column and on the page, however
// long the names and addresses it prints: the words pdftotext finds stand
// within the content edges and no two of them overlap. Short documents keep
// the layout they have always had.
import { describe, expect, it, vi } from 'vitest'
import type { InvoicePdfData } from './index'
import { company, decodeQr, invoice, invoiceFile, quote, quoteFile, wordBoxes, type WordBox } from './testing/pdfFiles'
import shortDocuments from './testing/shortDocuments.json'

// Each case runs the external tools; on a busy machine that outlasts the default 5 s.
vi.setConfig({ testTimeout: 60_000 })

const MARGIN = 20
/**
 * The drawing library measures with Helvetica's widths rounded to two digits
 * (0.55 em for a 0.556 em digit), so a right-aligned text of a few centimetres
 * reaches a few tenths of a millimetre past its edge as a reader measures it.
 */
const SLACK = 1
/** Boxes of neighbouring lines may touch; an overlap counts from this depth on. */
const TOUCH = 0.05

const COMPANY_110 =
  'Internationale Gesellschaft für Maschinenbau, Anlagentechnik und Industrieautomation Nordrhein-Westfalen mbH & Co.'
const NAME_90 = 'Prof. Dr. Maximiliane Alexandra Friederike Hohenzollern-Sigmaringen von und zu Wittelsbach'
const STREET = 'Industriepark Nord, Gebäude 14, Eingang C, Dritter Stock, Abteilung Rechnungswesen und Controlling'
const BANK = 'Raiffeisen- und Volksbank Oberschwaben-Allgäu-Bodensee eingetragene Genossenschaft Zweigstelle Ravensburg'
const IBAN_34 = 'mt84 malt 0110 0001 2345 mtlc ast0 01s'
const LONG_COMPANY_NAME = 'Muster Ingenieurgesellschaft für Tragwerksplanung, Bauphysik und Brandschutz Sachverständigenbüro GmbH'

function words(text: string): string[] {
  return text.split(/\s+/).filter(Boolean)
}

/** Each word of `text` among `found`, as often as the text holds it. */
function expectAllWords(found: WordBox[], text: string): void {
  const left = found.map((w) => w.word)
  for (const word of words(text)) {
    const at = left.indexOf(word)
    expect(at, `"${word}" of "${text}"`).toBeGreaterThanOrEqual(0)
    left.splice(at, 1)
  }
}

function overlaps(a: WordBox, b: WordBox): boolean {
  const x = Math.min(a.xMax, b.xMax) - Math.max(a.xMin, b.xMin)
  const y = Math.min(a.yMax, b.yMax) - Math.max(a.yMin, b.yMin)
  return x > TOUCH && y > TOUCH
}

/** Every word within the content edges and on its page, and no two words over each other. */
function expectOrderlyPages(file: string): WordBox[] {
  const { words: found, pages } = wordBoxes(file)
  for (const w of found) {
    const { width, height } = pages[w.page - 1]
    const where = `"${w.word}" on page ${w.page} at x ${w.xMin.toFixed(1)}-${w.xMax.toFixed(1)}, y ${w.yMin.toFixed(1)}-${w.yMax.toFixed(1)}`
    expect(w.xMin, where).toBeGreaterThanOrEqual(MARGIN - SLACK)
    expect(w.xMax, where).toBeLessThanOrEqual(width - MARGIN + SLACK)
    expect(w.yMin, where).toBeGreaterThanOrEqual(0)
    expect(w.yMax, where).toBeLessThanOrEqual(height)
  }
  const clashes: string[] = []
  found.forEach((a, i) => {
    for (const b of found.slice(i + 1)) {
      if (a.page === b.page && overlaps(a, b)) clashes.push(`"${a.word}" and "${b.word}" on page ${a.page}`)
    }
  })
  expect(clashes).toEqual([])
  return found
}

const onFirstPage = (found: WordBox[]) => found.filter((w) => w.page === 1)
/** The company footer: below the page break line (262 mm on A4). */
const inFooter = (found: WordBox[]) => onFirstPage(found).filter((w) => w.yMin > 262)
const top = (found: WordBox[], word: string) => found.find((w) => w.word === word)!.yMin

interface Case {
  name: string
  data: Partial<InvoicePdfData>
  /** Texts that must be printed whole on page 1, and where (the footer or anywhere). */
  whole?: { text: string; in?: 'footer' }[]
  /** Lines 6 and 7 of the payment code (name and IBAN), when it differs from the normal one. */
  payee?: [string, string]
}

const withCompany = (change: Partial<typeof company>) => ({ companyInfo: { ...company, ...change } })

const CASES: Case[] = [
  { name: 'a normal invoice', data: {} },
  { name: 'a customer company of 110 characters', data: { customerCompany: COMPANY_110 }, whole: [{ text: COMPANY_110 }] },
  { name: 'a customer name of 90 characters', data: { customerName: NAME_90 }, whole: [{ text: NAME_90 }] },
  {
    name: 'a long street, city and country',
    data: { customerAddress: STREET, customerCity: 'Castrop-Rauxel an der Emscher im Ruhrgebiet, Ortsteil Habinghorst', customerCountry: STREET },
    whole: [{ text: STREET }, { text: 'Castrop-Rauxel an der Emscher im Ruhrgebiet, Ortsteil Habinghorst' }],
  },
  {
    name: 'a customer company written as one word',
    data: { customerCompany: 'X'.repeat(110) },
  },
  {
    name: 'a long company name, printed in the sender line, the footer and beside the payment code',
    data: withCompany({ company_name: LONG_COMPANY_NAME }),
    whole: [{ text: LONG_COMPANY_NAME, in: 'footer' }],
    payee: [LONG_COMPANY_NAME.slice(0, 70), 'DE89370400440532013000'],
  },
  {
    name: 'a long bank name and the longest IBAN',
    data: withCompany({ bank_name: BANK, iban: IBAN_34 }),
    whole: [{ text: BANK, in: 'footer' }, { text: `IBAN: ${IBAN_34}`, in: 'footer' }],
    payee: ['Muster GmbH', 'MT84MALT011000012345MTLCAST001S'],
  },
  {
    name: 'long footer texts in every column',
    data: withCompany({
      address: STREET,
      city: 'Frankfurt am Main',
      country: 'Bundesrepublik Deutschland (Federal Republic of Germany)',
      vat_number: 'DE 123 456 789 (eingetragen beim Bundeszentralamt für Steuern, Bonn)',
      tax_number: '045 / 123 / 45678 beim Finanzamt Frankfurt am Main V-Höchst',
      bank_name: BANK,
    }),
    whole: [{ text: BANK, in: 'footer' }],
  },
  {
    name: 'footer columns longer than the room at the bottom of the page',
    data: withCompany({ company_name: LONG_COMPANY_NAME, address: `${STREET}, ${STREET}`, bank_name: `${BANK} ${BANK}` }),
    payee: [LONG_COMPANY_NAME.slice(0, 70), 'DE89370400440532013000'],
  },
  {
    name: 'long header and footer texts',
    data: { headerText: `${NAME_90}, ${STREET}. ${COMPANY_110}\n\n${BANK}`, footerText: `${COMPANY_110} ${STREET} ${BANK} ${NAME_90}` },
    whole: [{ text: COMPANY_110 }, { text: BANK }],
  },
  {
    name: 'a long reference number and invoice number in the meta rows and the title',
    data: {
      referenceNumber: 'Bestellung 4711-0815 vom 3. Januar, Projekt Erweiterung Halle Süd, Kostenstelle 12345',
      invoiceNumber: 'RE-2025-000000000000000001-NORDRHEIN-WESTFALEN-ABTEILUNG-RECHNUNGSWESEN',
    },
  },
]

describe('documents with long texts', () => {
  it.each(CASES.flatMap((c) => (['en', 'de'] as const).map((language) => ({ ...c, language }))))(
    'keep every word of $name inside the page, none over another ($language)',
    async ({ data, whole = [], payee, language }) => {
      const file = await invoiceFile(invoice({ locale: language, ...data }), language)
      const found = expectOrderlyPages(file)
      for (const { text, in: where } of whole) expectAllWords(where === 'footer' ? inFooter(found) : onFirstPage(found), text)
      // What follows the recipient and the meta rows moves down below them.
      const title = Math.min(...onFirstPage(found).filter((w) => w.word === 'Nr.').map((w) => w.yMin))
      const above = onFirstPage(found).filter((w) => w.yMin < title)
      expect(Math.max(...above.map((w) => w.yMax))).toBeLessThan(title)
      expect(top(found, 'POS.')).toBeGreaterThan(title)
      const payload = decodeQr(file)?.split('\n')
      expect(payload).toHaveLength(11)
      expect(payload!.slice(5, 7)).toEqual(payee ?? ['Muster GmbH', 'DE89370400440532013000'])
    },
  )

  it('end a sender line wider than the address column with an ellipsis', async () => {
    const found = expectOrderlyPages(await invoiceFile(invoice(withCompany({ company_name: LONG_COMPANY_NAME }))))
    const senderTop = Math.min(...found.filter((w) => w.word === 'Muster').map((w) => w.yMin))
    const senderLine = onFirstPage(found).filter((w) => Math.abs(w.yMin - senderTop) < 0.5 && w.xMax < 128)
    expect(senderLine[0].word).toBe('Muster')
    expect(senderLine.at(-1)!.word).toMatch(/…$/)
  })

  it('end a payment line wider than its place beside the code with an ellipsis', async () => {
    const found = expectOrderlyPages(await invoiceFile(invoice(withCompany({ company_name: LONG_COMPANY_NAME }))))
    const beside = onFirstPage(found).filter((w) => w.xMin >= 48 && w.xMax < 110 && w.yMin > top(found, 'SCAN'))
    const nameLine = beside.filter((w) => Math.abs(w.yMin - beside[0].yMin) < 0.5)
    expect(nameLine[0].word).toBe('Muster')
    expect(nameLine.at(-1)!.word).toMatch(/…$/)
  })

  it('keep a long quote inside the page', async () => {
    const file = await quoteFile(quote({ customerCompany: COMPANY_110, customerName: NAME_90, quoteNumber: 'AN-'.padEnd(90, '7') }), 'de')
    const found = expectOrderlyPages(file)
    expectAllWords(onFirstPage(found), COMPANY_110)
    expectAllWords(onFirstPage(found), NAME_90)
  })
})

describe('short documents', () => {
  const layout = async (file: string) =>
    wordBoxes(file).words.map((w) => [w.word, w.page, ...[w.xMin, w.yMin, w.xMax, w.yMax].map((n) => Math.round(n * 100) / 100)])

  it.each<[keyof typeof shortDocuments, () => Promise<string>]>([
    ['invoice-en', () => invoiceFile(invoice())],
    ['invoice-de', () => invoiceFile(invoice({ locale: 'de' }), 'de')],
    ['quote-de', () => quoteFile(quote({ locale: 'de' }), 'de')],
  ])('keep their layout word for word (%s)', async (name, build) => {
    expect(await layout(await build())).toEqual(shortDocuments[name])
  })
})

// @vitest-environment node
// Documents built through the real builder and read back with the tools a
// reader would use: pdftotext for the texts in their places, pdftoppm and
// zbarimg for the payment QR code (poppler-utils and zbar-tools).
import fs from 'node:fs'
import { describe, expect, it, vi } from 'vitest'
import { documentTotals, newLineItem } from '../lineItems'
import { base64ToBytes } from './dataUri'
import { buildInvoicePdf, buildInvoicePdfDataUrl, buildQuotePdf, pdfOutput, type InvoicePdfData } from './index'
import { company, decodeQr, invoice, invoiceFile, item, pdfText, quote as quoteData, scratchFile, texts, wordTops } from './testing/pdfFiles'

// Each case runs the external tools; on a busy machine that outlasts the default 5 s.
vi.setConfig({ testTimeout: 60_000 })

/** A PNG of 8 x 2 pixels (ratio 4) and one of 2 x 2. */
const WIDE_PNG =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAgAAAACCAIAAADq9gq6AAAAEUlEQVR4nGP4z8CAFWEXBSIAnqEP8daGrfcAAAAASUVORK5CYII='
const SQUARE_PNG =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4z8AARAwQCgAf7gP9i18U1AAAAABJRU5ErkJggg=='
const SVG_LOGO = 'data:image/svg+xml;base64,' + Buffer.from('<svg xmlns="http://www.w3.org/2000/svg"/>').toString('base64')

const PAYLOAD = 'BCD\n002\n1\nSCT\nCOBADEFFXXX\nMuster GmbH\nDE89370400440532013000\nEUR270.10\n\n\nRE-2025-001'

describe('invoice documents', () => {
  it('print the title, meta rows, table, totals, footer and page number in English', async () => {
    const file = await invoiceFile(invoice())
    const text = pdfText(file)
    expect(text).toContain('Invoice Nr. RE-2025-001')
    expect(text).toMatch(/Muster GmbH • Hauptstraße 1 • 10115 Berlin/)
    expect(text).toMatch(/^Beispiel AG$/m)
    expect(text).toMatch(/^Erika Mustermann$/m)
    expect(text).toMatch(/^80331 München$/m)
    expect(text).toMatch(/Date\s+01\/05\/2025/)
    expect(text).toMatch(/Delivery Date\s+01\/03\/2025/)
    expect(text).toMatch(/Invoice Number\s+RE-2025-001/)
    expect(text).toMatch(/Due Date\s+01\/19\/2025/)
    expect(text).not.toContain('Reference Number')
    expect(text).toContain('Dear Erika Mustermann,')
    expect(text).toMatch(/POS\.\s+DESCRIPTION\s+QTY\s+PRICE \(NET\)\s+TAX %\s+TOTAL/)
    expect(text).not.toContain('DISCOUNT')
    expect(text).toMatch(/1\s+Consulting 1\s+2\s?h\s+€100\.00\s+19%\s+€200\.00/)
    expect(text).toMatch(/2\s+Consulting 2\s+3\s?pcs\.\s+€10\.00\s+7%\s+€30\.00/)
    expect(text).toMatch(/Net Total\s+€230\.00/)
    // Whole rates ascending: 7 % above 19 %.
    expect(text).toMatch(/Tax Amount 7%\s+€2\.10[\s\S]*Tax Amount 19%\s+€38\.00/)
    expect(text).toMatch(/Gross Total\s+€270\.10/)
    expect(text).toContain('SCAN TO PAY')
    expect(text).toContain('IBAN DE89 3704 0044 0532 0130 00')
    expect(text).toContain('Payable by 01/19/2025.')
    // The company footer prints the IBAN as stored.
    expect(text).toContain('IBAN: de89 3704 0044 0532 0130 00')
    expect(text).toMatch(/VAT: DE123456789/)
    expect(text).toMatch(/Tax: 27\/123\/45678/)
    expect(text).toContain('Page 1 of 1')
  })

  it('print the German texts and money', async () => {
    const text = pdfText(await invoiceFile(invoice({ locale: 'de', grossTotal: 1234.5 }), 'de'))
    expect(text).toContain('Rechnung Nr. RE-2025-001')
    expect(text).toMatch(/Rechnungsdatum\s+05\.01\.2025/)
    expect(text).toMatch(/Gesamtsumme Brutto\s+1\.234,50\s€/)
    expect(text).toContain('ZUM BEZAHLEN SCANNEN')
    expect(text).toMatch(/USt-IdNr\.: DE123456789/)
    expect(text).toContain('Seite 1 von 1')
  })

  it('carry a payment code that decodes to the EPC payload', async () => {
    expect(decodeQr(await invoiceFile(invoice()))).toBe(PAYLOAD)
  })

  it('print the same cents as the payment code pays', async () => {
    const file = await invoiceFile(invoice({ grossTotal: 1.605 }))
    expect(pdfText(file)).toMatch(/Gross Total\s+€1\.61/)
    expect(decodeQr(file)?.split('\n')[7]).toBe('EUR1.61')
  })

  it('keep the payload at eleven lines when the name and the number hold line breaks', async () => {
    const file = await invoiceFile(invoice({ companyInfo: { ...company, company_name: 'Muster\nGmbH' }, invoiceNumber: 'RE\n42' }))
    const lines = decodeQr(file)!.split('\n')
    expect(lines).toHaveLength(11)
    expect(lines[5]).toBe('Muster GmbH')
    expect(lines[10]).toBe('RE 42')
  })

  it.each<[string, Partial<InvoicePdfData>]>([
    ['a non-euro invoice', { currency: 'USD' }],
    ['a company without IBAN', { companyInfo: { ...company, iban: '' } }],
    ['a company without name', { companyInfo: { ...company, company_name: ' ' } }],
    ['a total below one cent', { grossTotal: 0.005 }],
    ['a total above the EPC range', { grossTotal: 1e9 }],
  ])('carry no payment code for %s', async (_name, change) => {
    const file = await invoiceFile(invoice(change))
    expect(pdfText(file)).not.toContain('SCAN TO PAY')
    expect(decodeQr(file)).toBeNull()
  })

  it('print text the standard fonts cannot show as its nearest form or "?"', async () => {
    const text = pdfText(await invoiceFile(invoice({ customerName: 'Łukasz Dvořák 漢字 😀', customerCompany: '„Anführung“ – €' })))
    expect(text).toContain('Lukasz Dvorák ?? ?')
    expect(text).toContain('„Anführung“ – €')
  })

  // Text pasted from other programs: letters written as a base letter and a
  // combining accent, and characters that show nothing on screen.
  it.each([
    ['accents written apart from their letters', 'Cafe\u0301 Mu\u0308ller Franc\u0327ois', 'Café Müller François'],
    ['a zero-width space and a byte order mark', '\ufeffBeratungs\u200bleistung', 'Beratungsleistung'],
    ['a soft hyphen', 'Donau\u00addampfschiff', 'Donaudampfschiff'],
    ['a joiner and a variation selector in an emoji', 'Top \u2714\ufe0f und \u{1f469}\u200d\u{1f4bb}', 'Top ? und ??'],
    ['an accent with no letter of its own in the font', 'Sn\u0332ow', 'Snow'],
  ])('print %s as the screen shows them, with no "?" for what shows nothing', async (_name, description, printed) => {
    const text = pdfText(await invoiceFile(invoice({ items: [item(1, { description })] })))
    expect(text).toMatch(new RegExp(`^1\\s+${printed.replace(/[?.]/g, '\\$&')}\\s`, 'm'))
  })

  it('break 40 rows onto a second page under a repeated table head', async () => {
    const items = Array.from({ length: 40 }, (_, i) => item(i + 1))
    const file = await invoiceFile(invoice({ items }))
    const [first, second, last] = [1, 2, 3].map((page) => pdfText(file, page))
    const rows = (text: string) => [...text.matchAll(/^(\d+)\s+Consulting \1\b/gm)].map((m) => Number(m[1]))
    const onFirst = rows(first)
    const onSecond = rows(second)
    expect(onFirst[0]).toBe(1)
    expect(onSecond[0]).toBe(onFirst.at(-1)! + 1)
    expect([...onFirst, ...onSecond, ...rows(last)]).toEqual(items.map((i) => i.position))
    expect(first).toContain('IBAN: de89') // the page it left gets the company footer
    expect(first).toContain('Page 1 of 3')
    expect(second).toMatch(/^POS\.\s+DESCRIPTION\s+QTY[\s\S]*Page 2 of 3/)
    // The totals block moves on alone: no table head above it.
    expect(last).not.toContain('POS.')
    expect(last).toMatch(/Gross Total\s+€270\.10/)
    expect(last).toContain('Page 3 of 3')
  })

  it('list tax lines as the editors total them: whole rates ascending, then the others by first item', async () => {
    const lines = [7.5, 19, 0, 7].map((taxRate, i) => ({ ...newLineItem(i + 1, taxRate), description: `Line ${i + 1}`, unitPrice: 100 }))
    const totals = documentTotals(lines)
    const text = pdfText(await invoiceFile(invoice({ items: lines, ...totals })))
    expect(text).toMatch(/Tax Amount 7%\s+€7\.00[\s\S]*Tax Amount 19%\s+€19\.00[\s\S]*Tax Amount 7\.5%\s+€7\.50/)
    expect(text).not.toContain('Tax Amount 0%')
    expect(text).toMatch(/Gross Total\s+€433\.50/)
  })

  it('show a discount column for all rows once one row has a discount', async () => {
    const text = pdfText(await invoiceFile(invoice({ items: [item(1, { discount: 10 }), item(2)] })))
    expect(text).toMatch(/TAX %\s+DISCOUNT %\s+TOTAL/)
    expect(text).toMatch(/1\s+Consulting 1\s+2\s?h\s+€100\.00\s+19%\s+10%\s+€180\.00/)
    expect(text).toMatch(/2\s+Consulting 2\s+2\s?h\s+€100\.00\s+19%\s+–\s+€200\.00/)
  })

  it('place the title by the logo, spacing an SVG logo as none', async () => {
    const titleTop = async (logo: string | null) =>
      wordTops(await invoiceFile(invoice({ companyInfo: { ...company, logo } }))).find((w) => w.word === 'Invoice')!.top
    const none = await titleTop(null)
    // A logo four times as wide as high is 40 x 10 mm, a square one 20 x 20 mm.
    expect((await titleTop(WIDE_PNG)) - none).toBeCloseTo(10, 1)
    expect((await titleTop(SQUARE_PNG)) - none).toBeCloseTo(20, 1)
    expect(await titleTop(SVG_LOGO)).toBeCloseTo(none, 3)
  })

  it('keep the line step of a blank line inside the header text', async () => {
    const tops = wordTops(await invoiceFile(invoice({ headerText: 'Alpha\n\nOmega' })))
    const top = (word: string) => tops.find((w) => w.word === word)!.top
    // Two steps of 9 pt x 1.4 (4.445 mm each).
    expect(top('Omega') - top('Alpha')).toBeCloseTo(8.89, 1)
  })

  it('hand out one serialisation as data URI, bytes and Base64', async () => {
    const doc = await buildInvoicePdf(invoice(), ...texts('en'))
    const output = pdfOutput(doc)
    expect(output.dataUri).toBe(`data:application/pdf;filename=generated.pdf;base64,${output.base64}`)
    expect(base64ToBytes(output.base64)).toEqual(output.bytes)
    expect(new TextDecoder().decode(output.bytes.subarray(0, 8))).toBe('%PDF-1.3')
    expect(await buildInvoicePdfDataUrl(invoice(), ...texts('en'))).toMatch(/^data:application\/pdf;filename=generated\.pdf;base64,JVBERi0xLjM/)
  })
})

describe('quote documents', () => {
  const quote = quoteData()

  it('print their own title and meta rows, the closing lines and never a payment code', async () => {
    const file = scratchFile('quote.pdf')
    fs.writeFileSync(file, pdfOutput(await buildQuotePdf(quote, ...texts('en'))).bytes)
    const text = pdfText(file)
    expect(text).toContain('Quote Nr. AN-2025-007')
    expect(text).toMatch(/Quote Number\s+AN-2025-007/)
    expect(text).toMatch(/Valid Until\s+03\/01\/2025/)
    expect(text).not.toContain('Due Date')
    expect(text).toMatch(/Payable by[\s\S]*This quote is valid until the date shown above\.\s+Thank you for considering our offer!/)
    expect(text).not.toContain('SCAN TO PAY')
    expect(decodeQr(file)).toBeNull()
  })
})

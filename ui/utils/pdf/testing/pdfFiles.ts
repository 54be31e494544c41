// Test documents built through the real builder, written to files and read back
// with the tools a reader would use: pdftotext for the words in their places,
// pdftoppm and zbarimg for the payment QR code (poppler-utils and zbar-tools).
import { execFileSync, spawnSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { afterAll, expect } from 'vitest'
import { createTextService } from '../../../i18n'
import { formatDocumentDate } from '../../documentText'
import { buildInvoicePdf, buildQuotePdf, pdfOutput, type InvoicePdfData, type PdfItem, type QuotePdfData } from '../index'

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'pembrix-pdf-'))
afterAll(() => fs.rmSync(folder, { recursive: true, force: true }))

export const company = {
  company_name: 'Muster GmbH',
  address: 'Hauptstraße 1',
  postal_code: '10115',
  city: 'Berlin',
  country: 'Germany',
  vat_number: 'DE123456789',
  tax_number: '27/123/45678',
  bank_name: 'Commerzbank',
  iban: 'de89 3704 0044 0532 0130 00',
  bic: 'COBADEFFXXX',
  logo: null as string | null,
}

export function item(position: number, change: Partial<PdfItem> = {}): PdfItem {
  return { position, description: `Consulting ${position}`, notes: '', quantity: 2, unit: 'hour', unitPrice: 100, taxRate: 19, discount: 0, ...change }
}

/** A normal two-line invoice of a company with a full record and a bank account. */
export function invoice(change: Partial<InvoicePdfData> = {}): InvoicePdfData {
  return {
    companyInfo: company,
    customerCompany: 'Beispiel AG',
    customerName: 'Erika Mustermann',
    customerAddress: 'Ringstraße 5',
    customerPostalCode: '80331',
    customerCity: 'München',
    customerCountry: '',
    invoiceNumber: 'RE-2025-001',
    invoiceDate: '2025-01-05',
    deliveryDate: '2025-01-03',
    dueDate: '2025-01-19',
    referenceNumber: '',
    headerText: 'Dear {customer_name},',
    footerText: 'Payable by {due_date}.',
    items: [item(1), item(2, { taxRate: 7, unit: 'piece', quantity: 3, unitPrice: 10 })],
    currency: 'EUR',
    locale: 'en',
    netTotal: 230,
    taxAmounts: { '7': 2.1, '19': 38 },
    grossTotal: 270.1,
    ...change,
  }
}

export function quote(change: Partial<QuotePdfData> = {}): QuotePdfData {
  return { ...invoice(), quoteNumber: 'AN-2025-007', quoteDate: '2025-02-01', validUntil: '2025-03-01', ...change }
}

/** The four functions an editor hands the builder, in one language. */
export function texts(language: 'en' | 'de') {
  const t = createTextService(language).global.t as (key: string) => string
  return [
    t,
    (date: string) => formatDocumentDate(date, language),
    (text: string) => text.replace('{customer_name}', 'Erika Mustermann').replace('{due_date}', '01/19/2025'),
    (unit: string) => t(`units.${unit}`),
  ] as const
}

let counter = 0
export function scratchFile(name: string): string {
  return path.join(folder, `${++counter}-${name}`)
}

export async function invoiceFile(data: InvoicePdfData, language: 'en' | 'de' = 'en'): Promise<string> {
  const file = scratchFile('invoice.pdf')
  fs.writeFileSync(file, pdfOutput(await buildInvoicePdf(data, ...texts(language))).bytes)
  return file
}

export async function quoteFile(data: QuotePdfData, language: 'en' | 'de' = 'en'): Promise<string> {
  const file = scratchFile('quote.pdf')
  fs.writeFileSync(file, pdfOutput(await buildQuotePdf(data, ...texts(language))).bytes)
  return file
}

export function pdfText(file: string, page?: number): string {
  const range = page ? ['-f', String(page), '-l', String(page)] : []
  return execFileSync('pdftotext', ['-layout', ...range, file, '-'], { encoding: 'utf8' })
}

/** One word as pdftotext finds it, its box in millimetres from the page's top left. */
export interface WordBox {
  word: string
  page: number
  xMin: number
  yMin: number
  xMax: number
  yMax: number
}

const mm = (points: string) => (Number(points) * 25.4) / 72

function unescapeXml(text: string): string {
  return text.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&apos;/g, "'").replace(/&amp;/g, '&')
}

/** Every word of the file, page by page, and each page's size, from pdftotext's bounding boxes. */
export function wordBoxes(file: string): { words: WordBox[]; pages: { width: number; height: number }[] } {
  const html = execFileSync('pdftotext', ['-bbox', file, '-'], { encoding: 'utf8' })
  const words: WordBox[] = []
  const pages: { width: number; height: number }[] = []
  for (const page of html.split('<page ').slice(1)) {
    const size = /^width="([\d.]+)" height="([\d.]+)"/.exec(page)!
    pages.push({ width: mm(size[1]), height: mm(size[2]) })
    for (const m of page.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)) {
      words.push({ word: unescapeXml(m[5]), page: pages.length, xMin: mm(m[1]), yMin: mm(m[2]), xMax: mm(m[3]), yMax: mm(m[4]) })
    }
  }
  return { words, pages }
}

/** Every word of page 1 with its top edge in millimetres. */
export function wordTops(file: string): { word: string; top: number }[] {
  return wordBoxes(file)
    .words.filter((w) => w.page === 1)
    .map((w) => ({ word: w.word, top: w.yMin }))
}

/** The payment code as a banking app reads it, or null when page 1 carries none. */
export function decodeQr(file: string): string | null {
  const image = scratchFile('qr')
  // The code stands in the left 44 mm of the page: only that strip is rendered (150 dpi).
  execFileSync('pdftoppm', ['-r', '150', '-gray', '-png', '-f', '1', '-l', '1', '-x', '0', '-y', '0', '-W', '320', '-H', '1754', '-singlefile', file, image])
  // Binary: the payload's own bytes (with no line break added), read as the UTF-8
  // the code declares; zbar's own guess of the character set reads a German "ü"
  // as a Japanese character.
  const result = spawnSync('zbarimg', ['--raw', '-q', '-Sdisable', '-Sqrcode.enable', '-Sbinary', `${image}.png`], {
    encoding: 'utf8',
  })
  // zbarimg exits with 4 when it finds no code.
  if (result.status === 4) return null
  expect(result.status, result.stderr).toBe(0)
  return result.stdout
}

// Long documents in the German interface of the real program, exported to a
// folder outside the home folder (a USB stick, as a user picks it in the save
// dialog): an issued invoice of 60 lines and a quote of 200, with item texts
// of several hundred characters over several lines, umlauts, "ß", "€",
// characters outside the fonts and text pasted with accents apart from their
// letters. Read back with pdftotext, pdfinfo, pdftoppm and zbarimg: every line
// once and in order beside its number, every word of every text on the page,
// none over another, the totals and the payment code on the last page, the
// page numbers on each; the locked invoice downloaded again is the stored PDF,
// byte for byte.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync, spawnSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { ORIGIN, makeHome, startProgram, waitFor } from './lib/program.mjs'
import { click, find, signIn } from './lib/page.mjs'

const IBAN = 'DE89370400440532013000'
const COMPANY = 'Ada Studio für Gestaltung und Entwicklung GmbH'
// A description of some 300 characters over three lines, one of them empty.
const LONG =
  'Wartung der Heizungsanlage im Gebäude Süd, Straße „Am Mühlbach“ – Prüfung der Umwälzpumpe, Austausch der ' +
  'Dichtungen (Maße 3×5 mm, ±0,1 mm), Spülung und Entlüftung aller Heizkörper; Anfahrt pauschal 12 € netto.\n' +
  'Größe ß, Zubehör laut Aufmaß.\n\nMaterial nach Verbrauch.'
// Pasted from elsewhere: "ü" and "é" written as letter and accent, a zero-width space.
const PASTED = 'Mu\u0308ller Cafe\u0301 Beratungs\u200bleistung'
const PASTED_PRINTED = 'Müller Café Beratungsleistung'

const home = makeHome('pembrix-long-')
// Outside the program's home, data and temporary folders.
const stick = path.join(home.root, 'stick')
let program
let userId

before(async () => {
  fs.mkdirSync(stick)
  program = await startProgram({ home })
  userId = await signIn(program, {
    password: 'long-documents',
    seed: `await d.saveCompanyInfo({ user_id: id, company_name: '${COMPANY}', address: 'Lange Straße 1', postal_code: '10115',
      city: 'Berlin', tax_percentage: 19, iban: '${IBAN}', bic: 'COBADEFFXXX', bank_name: 'Commerzbank' })`,
  })
  await program.session.execute('localStorage.setItem("locale", "de")')
  await program.session.navigate(`${ORIGIN}/`)
  await find(program, '[data-test=sidebar]')
})
after(async () => {
  await program?.close()
})

/** Runs `body` with `d`, the data service, and `userId` in the page; answers its value. */
async function inPage(body, args = []) {
  const answer = await program.session.executeAsync(
    `const done = arguments[arguments.length - 1]; const [userId, ...args] = [...arguments].slice(0, -1);
     const d = window.__pembrix.database;
     (async () => { ${body} })().then((value) => done({ value }), (e) => done({ error: String(e) }))`,
    [userId, ...args],
  )
  assert.equal(answer.error, undefined, answer.error)
  return answer.value
}

/** The next file the save dialog answers with. */
function saveTo(file) {
  fs.mkdirSync(path.join(home.dataDir, 'automation'), { recursive: true })
  fs.writeFileSync(path.join(home.dataDir, 'automation', 'dialog.json'), JSON.stringify({ save: file }))
  return file
}

/** Item rows: every fifth with the long description, every seventh with notes, rates 19 and 7. */
function items(count) {
  return Array.from({ length: count }, (_, i) => {
    const position = i + 1
    const quantity = 1 + (i % 3)
    const unitPrice = 10 + i
    return {
      position,
      description: i === 1 ? `Posten ${position} ${PASTED}` : i % 5 === 0 ? `Posten ${position}: ${LONG}` : `Posten ${position} Beratung`,
      notes: i % 7 === 0 ? `Hinweis zu Posten ${position}: ${LONG.split('\n')[0]}` : null,
      quantity,
      unit: 'hour',
      unit_price: unitPrice,
      tax_rate: i % 4 === 0 ? 7 : 19,
      discount: 0,
      total: quantity * unitPrice,
    }
  })
}
const grossOf = (rows) => rows.reduce((sum, row) => sum + row.total * (1 + row.tax_rate / 100), 0)

/** Every word of a PDF with its box in millimetres, and its page count. */
function wordBoxes(file) {
  const xml = execFileSync('pdftotext', ['-bbox', file, '-'], { encoding: 'utf8' })
  const mm = (points) => (Number(points) * 25.4) / 72
  const unescape = (t) => t.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&apos;/g, "'").replace(/&amp;/g, '&')
  const words = []
  const pages = xml.split('<page ').slice(1)
  pages.forEach((page, index) => {
    for (const m of page.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)) {
      words.push({ word: unescape(m[5]), page: index + 1, xMin: mm(m[1]), yMin: mm(m[2]), xMax: mm(m[3]), yMax: mm(m[4]) })
    }
  })
  return { words, pages: pages.length }
}

const pageText = (file, page) => execFileSync('pdftotext', ['-layout', '-f', String(page), '-l', String(page), file, '-'], { encoding: 'utf8' })

/**
 * The document read back: A4 pages numbered "Seite n von N", every word inside
 * the side margins and none over another, each row's number beside its first
 * line once and in order, and every word of every row's texts printed.
 * Answers the page count and the text of the last page.
 */
function assertCompleteDocument(file, rows) {
  const info = execFileSync('pdfinfo', [file], { encoding: 'utf8' })
  assert.match(info, /Page size:\s+595\.28 x 841\.89 pts \(A4\)/)
  const count = Number(/Pages:\s+(\d+)/.exec(info)[1])
  const { words, pages } = wordBoxes(file)
  assert.equal(pages, count)
  assert.ok(count > 2, `${count} pages`)
  const outside = words.filter((w) => w.xMin < 19 || w.xMax > 191 || w.yMax > 297).map((w) => `"${w.word}" on page ${w.page}`)
  assert.deepEqual(outside, [])
  const clashes = []
  words.forEach((a, i) => {
    for (const b of words.slice(i + 1)) {
      if (b.page !== a.page) break
      const x = Math.min(a.xMax, b.xMax) - Math.max(a.xMin, b.xMin)
      const y = Math.min(a.yMax, b.yMax) - Math.max(a.yMin, b.yMin)
      if (x > 0.05 && y > 0.05) clashes.push(`"${a.word}" and "${b.word}" on page ${a.page}`)
    }
  })
  assert.deepEqual(clashes, [])

  const texts = Array.from({ length: count }, (_, i) => pageText(file, i + 1))
  texts.forEach((text, i) => assert.match(text, new RegExp(`Seite ${i + 1} von ${count}\\s*$`)))
  const numbered = texts.flatMap((text) => [...text.matchAll(/^(\d+)\s+Posten \1\b/gm)].map((m) => Number(m[1])))
  assert.deepEqual(numbered, rows.map((row) => row.position))

  const left = words.map((w) => w.word)
  const printed = (text) => text.replace(PASTED, PASTED_PRINTED).replace('漢字', '??')
  for (const text of rows.flatMap((row) => [row.description, row.notes ?? ''])) {
    for (const word of printed(text).split(/\s+/).filter(Boolean)) {
      const at = left.indexOf(word)
      assert.ok(at >= 0, `"${word}" of "${text.slice(0, 40)}…" printed`)
      left.splice(at, 1)
    }
  }
  return { count, last: texts.at(-1) }
}

/** The payment code on `page` as a banking app reads it, or null when there is none. */
function paymentCode(file, page) {
  const image = `${file}-qr`
  execFileSync('pdftoppm', ['-r', '150', '-gray', '-png', '-f', String(page), '-l', String(page), '-singlefile', file, image])
  const read = spawnSync('zbarimg', ['--raw', '-q', '-Sdisable', '-Sqrcode.enable', '-Sbinary', `${image}.png`], { encoding: 'utf8' })
  if (read.status === 4) return null
  assert.equal(read.status, 0, read.stderr)
  return read.stdout
}

/** The German money form as a pattern, whichever blank stands before the sign. */
const money = (amount) =>
  new Intl.NumberFormat('de-DE', { style: 'currency', currency: 'EUR' }).format(amount).replace(/\./g, '\\.').replace(/\s/g, '\\s')

test('an issued invoice of 60 long lines is exported to a USB stick whole, locked, and downloaded again byte for byte', async () => {
  const rows = items(60)
  rows[3].description = `Posten 4 mit Zeichen außerhalb der Schrift: 漢字`
  const gross = grossOf(rows)
  const id = await inPage(
    `return d.createInvoice({ invoice_number: 'RE-2026-060', user_id: userId, customer_name: 'Erika Mustermann',
       customer_company: 'Beispiel AG', customer_address: 'Ringstraße 5', customer_postal_code: '80331', customer_city: 'München',
       invoice_date: '2026-12-16', due_date: '2026-12-30', total_amount: args[1], status: 'sent', currency: 'EUR',
       footer_text: 'Zahlbar bis {due_date}.' }, args[0])`,
    [rows, gross],
  )
  await program.session.navigate(`${ORIGIN}/invoices/${id}`)
  await find(program, '[data-test=invoice-editor] [data-test=download]', 20000)
  const exported = saveTo(path.join(stick, 'Rechnung_RE-2026-060.pdf'))
  await click(program, '[data-test=download]')
  await find(program, '[data-test=locked-notice]', 60000)

  const { count, last } = assertCompleteDocument(exported, rows)
  assert.match(last, new RegExp(`Gesamtsumme Brutto\\s+${money(gross)}`))
  assert.match(last, /Zahlbar bis 30\.12\.2026\./)
  const code = ['BCD', '002', '1', 'SCT', 'COBADEFFXXX', COMPANY, IBAN, `EUR${gross.toFixed(2)}`, '', '', 'RE-2026-060'].join('\n')
  assert.equal(paymentCode(exported, count), code)

  const again = saveTo(path.join(stick, 'Rechnung_RE-2026-060-Kopie.pdf'))
  await click(program, '[data-test=download]')
  await waitFor(() => fs.existsSync(again), { timeout: 30000, what: 'the downloaded copy' })
  const stored = await inPage('return d.getInvoicePdf(args[0])', [id])
  assert.ok(Buffer.from(stored, 'base64').equals(fs.readFileSync(exported)))
  await waitFor(() => fs.readFileSync(again).equals(fs.readFileSync(exported)), { what: 'the copy written whole' })
})

test('a quote of 200 lines is exported to a USB stick whole, with its closing lines and no payment code', async () => {
  const rows = items(200)
  const id = await inPage(
    `const customer = await d.createCustomer({ name: 'Grace Hopper', created_by: userId })
     return d.createQuote({ quote_number: 'AN-2026-200', user_id: userId, customer_id: customer, customer_name: 'Grace Hopper',
       quote_date: '2026-12-16', valid_until: '2027-01-15', total_amount: args[1], status: 'sent', currency: 'EUR' }, args[0])`,
    [rows, grossOf(rows)],
  )
  await program.session.navigate(`${ORIGIN}/quotes/${id}`)
  await find(program, '[data-test=quote-editor] [data-test=download]', 20000)
  const exported = saveTo(path.join(stick, 'Angebot_AN-2026-200.pdf'))
  await click(program, '[data-test=download]')
  await waitFor(() => fs.existsSync(exported), { timeout: 60000, what: 'the exported quote' })

  const { count, last } = assertCompleteDocument(exported, rows)
  assert.match(last, new RegExp(`Gesamtsumme Brutto\\s+${money(grossOf(rows))}`))
  assert.match(last, /Dieses Angebot ist gültig/)
  assert.equal(paymentCode(exported, count), null)
})

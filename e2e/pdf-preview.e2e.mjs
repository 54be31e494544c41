// The PDF preview in the real program: the builder and pdf.js load only on
// first use, a two-page invoice renders page 1, turns to page 2 and zooms,
// all under the page's policy (no 'unsafe-eval', worker from a blob, nothing
// refused). No editor opens the dialog yet, so the automation hook does.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { click } from './lib/page.mjs'
import { startProgram, waitFor } from './lib/program.mjs'

let program

before(async () => {
  program = await startProgram()
})
after(async () => {
  await program?.close()
})

const run = (body, args = []) =>
  program.session.executeAsync(
    `const done = arguments[arguments.length - 1];
     (async () => { ${body} })().then(done, (e) => done('ERROR ' + (e && e.stack || e)))`,
    args,
  )
const text = (css) => program.session.execute('return document.querySelector(arguments[0])?.textContent ?? null', [css])

// A cheap fingerprint of what the page canvas shows: how many sampled pixels are dark.
const CANVAS_INK = `const c = document.querySelector('[data-test=pdf-canvas]');
  if (!c || !c.width) return 0;
  const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let ink = 0;
  for (let i = 0; i < data.length; i += 4 * 7) if (data[i] < 128 && data[i + 3] > 0) ink++;
  return ink;`

test('the first screen carries no PDF library; the builder and the renderer load on first use', async () => {
  const scripts = await run(`
    const entry = document.querySelector('script[type=module]').getAttribute('src');
    const code = await (await fetch(entry)).text();
    const loaded = performance.getEntriesByType('resource').map((e) => e.name).filter((n) => n.endsWith('.js'));
    return { entryHasPdf: /jsPDF|GlobalWorkerOptions|PostScriptCompiler/.test(code), loaded };`)
  assert.equal(typeof scripts, 'object', String(scripts))
  assert.equal(scripts.entryHasPdf, false)
  assert.deepEqual(scripts.loaded.filter((n) => /\/(pdf|preview)-/.test(n)), [])
})

test('the preview renders page 1, turns to page 2 and zooms under the policy', async () => {
  const { session } = program
  const built = await run(`
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));
    window.__workers = [];
    const PageWorker = window.Worker;
    window.Worker = class extends PageWorker {
      constructor(url, options) { super(url, options); window.__workers.push(String(url)) }
    };
    const pdf = await window.__pembrix.pdf();
    const t = (key) => ({ 'invoice.page': 'Page', 'invoice.page_of': 'of' })[key] ?? key;
    const items = Array.from({ length: 40 }, (_, i) => ({ position: i + 1, description: 'Line ' + (i + 1), notes: '',
      quantity: 1, unit: 'piece', unitPrice: 10, taxRate: 19, discount: 0 }));
    const doc = await pdf.buildInvoicePdf({
      companyInfo: { company_name: 'Muster GmbH', iban: 'DE89370400440532013000', bic: 'COBADEFFXXX' },
      customerCompany: '', customerName: 'Erika Mustermann', customerAddress: '', customerPostalCode: '', customerCity: '',
      customerCountry: '', invoiceNumber: 'RE-1', invoiceDate: '2025-01-05', headerText: '', footerText: '', items,
      currency: 'EUR', locale: 'en', netTotal: 400, taxAmounts: { '19': 76 }, grossTotal: 476,
    }, t, (d) => d, (s) => s, (u) => u);
    const { dataUri } = pdf.pdfOutput(doc);
    window.__pembrix.showPdfPreview(dataUri);
    return doc.getNumberOfPages();`)
  assert.equal(built, 2, String(built))

  await waitFor(() => session.execute(`return (() => { ${CANVAS_INK} })()`), { timeout: 30000, what: 'page 1 drawn' })
  assert.equal(await text('[data-test=pdf-page]'), '1 / 2')
  const firstInk = await session.execute(`return (() => { ${CANVAS_INK} })()`)
  const naturalWidth = await session.execute('return document.querySelector("[data-test=pdf-canvas]").getBoundingClientRect().width')
  // One CSS pixel per PDF point at 100 %: A4 is 595 points wide.
  assert.ok(Math.abs(naturalWidth - 595.28) < 1, String(naturalWidth))

  await click(program, '[data-test=pdf-next]')
  await waitFor(async () => (await text('[data-test=pdf-page]')) === '2 / 2', { what: 'page 2 shown' })
  await waitFor(
    async () => {
      const ink = await session.execute(`return (() => { ${CANVAS_INK} })()`)
      return ink > 0 && ink !== firstInk
    },
    { timeout: 15000, what: 'page 2 drawn' },
  )

  await click(program, '[data-test=pdf-zoom-in]')
  assert.equal(await text('[data-test=pdf-zoom]'), '125%')
  await waitFor(
    async () => {
      const width = await session.execute('return document.querySelector("[data-test=pdf-canvas]").getBoundingClientRect().width')
      return Math.abs(width - 1.25 * naturalWidth) < 1
    },
    { what: 'the page scaled to 125 %' },
  )

  const policy = await run(`return (await fetch('/')).headers.get('Content-Security-Policy')`)
  const sources = policy.split('; ').flatMap((directive) => directive.split(' '))
  assert.ok(!sources.includes("'unsafe-eval'"), policy)
  assert.match(policy, /worker-src 'self' blob:/)
  assert.deepEqual(await session.execute('return window.__violations'), [])
  // The renderer's worker runs from a blob of the embedded code, not from a fetched file.
  const workers = await session.execute('return window.__workers')
  assert.equal(workers.length, 1, String(workers))
  assert.match(workers[0], /^blob:/)
})

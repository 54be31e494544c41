// The analysis dashboard in the real program, in German: both charts keep the
// size of the box their card gives them, while the dashboard stays open and
// after a theme change, a period change and a resize of the window.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { makeHome, startProgram, waitFor } from './lib/program.mjs'
import { click, signIn } from './lib/page.mjs'

const CHARTS = ['status-pie-chart', 'monthly-trend-chart']

// Invoices of this month in three states, so that both charts have data on the
// period the dashboard opens on.
const SEED = `
  const customerId = await d.createCustomer({ name: 'Adler Bau', city: 'Bonn', created_by: id })
  const now = new Date()
  const today = now.getFullYear() + '-' + String(now.getMonth() + 1).padStart(2, '0') + '-' + String(now.getDate()).padStart(2, '0')
  const item = { position: 1, description: 'Beratung', quantity: 2, unit_price: 400, unit: 'hour', tax_rate: 19, discount: 0, total: 800 }
  for (const [number, status] of [['RE-1', 'draft'], ['RE-2', 'sent'], ['RE-3', 'paid']]) {
    await d.createInvoice({ invoice_number: number, user_id: id, customer_id: customerId, customer_name: 'Adler Bau',
      invoice_date: today, due_date: today, total_amount: 952, status, currency: 'EUR' }, [item])
  }
`

// Each chart's box, its card and its canvas, in CSS pixels; written in the page
// so that one call measures both charts in the same frame.
const MEASURE = `
  const measure = () => ${JSON.stringify(CHARTS)}.map((name) => {
    const box = document.querySelector('[data-test=' + name + ']')
    const card = box && box.closest('[data-test^=card-]')
    const canvas = box && box.querySelector('canvas')
    if (!box || !card || !canvas) return null
    const b = box.getBoundingClientRect()
    const c = card.getBoundingClientRect()
    const v = canvas.getBoundingClientRect()
    const round = (n) => Math.round(n * 10) / 10
    return {
      name,
      height: round(b.height),
      width: round(b.width),
      cardHeight: round(c.height),
      canvas: { width: round(v.width), height: round(v.height) },
      insideCard: b.top >= c.top && b.bottom <= c.bottom && b.left >= c.left && b.right <= c.right,
    }
  })`

let program

/** Both charts as measured now; null for a chart not (yet) drawn. */
const measureNow = () => program.session.execute(`${MEASURE}; return measure()`)

/** Both charts measured at each of the given moments (milliseconds from now). */
function measureAt(moments) {
  return program.session.executeAsync(
    `const [moments, done] = arguments
     ${MEASURE}
     const start = performance.now()
     Promise.all(moments.map((ms) => new Promise((r) => setTimeout(() => r(measure()), ms - (performance.now() - start))))).then(done)`,
    [moments],
  )
}

/** Waits until both charts are drawn into boxes of their final size. */
async function chartsSettled(what) {
  return waitFor(
    async () => {
      const charts = await measureNow()
      return charts.every((c) => c && c.canvas.width === c.width && c.canvas.height === c.height) && charts
    },
    { what, timeout: 20000 },
  )
}

/**
 * Both charts are 16 rem high, drawn at the size of their box, inside their
 * card, and stay so: measured now and a second later, each chart and its card
 * keep their size.
 */
async function assertChartsFit(when) {
  await chartsSettled(`both charts drawn ${when}`)
  const rem = await program.session.execute('return parseFloat(getComputedStyle(document.documentElement).fontSize)')
  const [first, second] = await measureAt([0, 1000])
  assert.deepEqual(second, first, `the charts changed size within a second ${when}`)
  for (const chart of first) {
    assert.equal(chart.height, 16 * rem, `${chart.name} is 16 rem high ${when}`)
    assert.deepEqual(chart.canvas, { width: chart.width, height: chart.height }, `${chart.name} fills its box ${when}`)
    assert.ok(chart.insideCard, `${chart.name} stays inside its card ${when}`)
  }
  return first
}

const theme = () => program.session.execute('return document.documentElement.getAttribute("data-theme")')

before(async () => {
  program = await startProgram({ home: makeHome('pembrix-dashboard-') })
  await signIn(program, { password: 'dashboard-test', seed: SEED })
  await program.session.execute('localStorage.setItem("locale", "de"); localStorage.setItem("theme-preference", "light")')
  await program.session.setWindowRect({ width: 1280, height: 900 })
  await program.session.navigate('pembrix://localhost/analysis')
  await waitFor(() => program.session.execute('return !!document.querySelector("[data-test=dashboard-content]")'), {
    what: 'the dashboard',
    timeout: 20000,
  })
})

after(async () => {
  await program?.close()
})

test('both charts keep their height while the dashboard stays open', async () => {
  assert.match(await program.session.execute('return document.body.textContent'), /Rechnungen nach Status/)
  await waitFor(async () => (await measureNow()).every(Boolean), { what: 'both charts drawn', timeout: 20000 })
  const [early, late] = await measureAt([1000, 6000])
  assert.deepEqual(late, early, 'the charts changed size between 1 s and 6 s')
  assert.equal(early[0].height, early[1].height)
  assert.equal(early[0].cardHeight, early[1].cardHeight)
  await assertChartsFit('on opening')
})

test('both charts fit their cards after a theme change', async () => {
  await click(program, '[data-test=sidebar-theme]')
  await waitFor(async () => (await theme()) === 'dark', { what: 'the dark theme' })
  await assertChartsFit('in the dark theme')
  await click(program, '[data-test=sidebar-theme]')
  await waitFor(async () => (await theme()) === 'light', { what: 'the light theme' })
  await assertChartsFit('back in the light theme')
})

test('both charts fit their cards after a period change', async () => {
  await program.session.execute(`
    document.querySelectorAll('[data-test=status-pie-chart] canvas').forEach((c) => c.setAttribute('data-stale', ''))
    const s = document.querySelector('[data-test=dashboard-period]')
    s.value = 'all_time'
    s.dispatchEvent(new Event('change'))`)
  // The period's load replaces the cards; the old canvas goes with them.
  await waitFor(() => program.session.execute('return !document.querySelector("[data-stale]")'), { what: 'the reloaded charts' })
  await assertChartsFit('after the period change')
})

test('both charts follow a resize of the window and still fit their cards', async () => {
  const wide = await assertChartsFit('before the resize')
  // Below 64 rem the two chart cards stand under each other, each as wide as the page.
  await program.session.setWindowRect({ width: 900, height: 800 })
  const narrow = await waitFor(
    async () => {
      const charts = await chartsSettled('the charts redrawn narrow')
      return charts[0].width > wide[0].width && charts
    },
    { what: 'the charts as wide as the narrow page', timeout: 20000 },
  )
  assert.equal(narrow[0].width, narrow[1].width)
  await assertChartsFit('in the narrow window')
  await program.session.setWindowRect({ width: 1280, height: 900 })
  await waitFor(async () => (await chartsSettled('the charts redrawn wide'))[0].width === wide[0].width, {
    what: 'the charts back at their width',
    timeout: 20000,
  })
  assert.deepEqual(await assertChartsFit('after the window grew again'), wide)
})

test('invoices and their cancellations of last year add up to zero, not to a negative zero', async () => {
  // Gross totals as the editor computes them (net plus 19 %), unrounded, each
  // cancelled by an invoice of the negative amount. SQLite's plain summation
  // (before 3.43) makes their sum a residue just below zero; a compensated
  // one gives exactly zero.
  const seeded = await program.session.executeAsync(
    `const done = arguments[0]
     const d = window.__pembrix.database
     ;(async () => {
       const { id } = JSON.parse(localStorage.getItem('user'))
       const customerId = await d.createCustomer({ name: 'Storno Müller', created_by: id })
       const date = (new Date().getFullYear() - 1) + '-12-31'
       const gross = [84, 29.9].map((net) => net + (net * 19) / 100)
       const totals = [...gross, ...gross.map((g) => -g)]
       for (const [i, total] of totals.entries()) {
         await d.createInvoice({ invoice_number: 'ST-' + i, user_id: id, customer_id: customerId, customer_name: 'Storno Müller',
           invoice_date: date, total_amount: total, status: 'paid' }, [])
       }
       return (await d.getDashboardStats(id, date, date)).totalRevenue
     })().then(done, (e) => done('ERROR ' + e))`,
  )
  assert.ok(typeof seeded === 'number' && Math.abs(seeded) < 1e-9, `a sum of about zero: ${seeded}`)
  await program.session.execute(`
    const s = document.querySelector('[data-test=dashboard-period]')
    s.value = 'last_year'
    s.dispatchEvent(new Event('change'))`)
  const shown = () =>
    program.session.execute(`const text = (css) => [...document.querySelectorAll(css)].map((e) => e.innerText.replace(/\\s*\\n\\s*/g, ' ').trim())
      return { revenue: text('[data-test=figure-revenue]'), top: text('[data-test=top-customer]') }`)
  const figures = await waitFor(async () => {
    const now = await shown()
    return now.top.some((row) => row.includes('Storno Müller')) && now
  }, { what: "last year's figures", timeout: 20000 })
  assert.deepEqual(figures, { revenue: ['Gesamtumsatz 0,00\u00a0€'], top: ['1 Storno Müller 0,00\u00a0€'] })
})

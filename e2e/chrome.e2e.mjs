// The App frame in the real program: sidebar chrome on a wide window, the
// global search opened with Ctrl+K, and theme and language kept across a
// restart (local storage persists in the real web view).
import { test, after } from 'node:test'
import assert from 'node:assert/strict'
import { makeHome, startProgram, waitFor } from './lib/program.mjs'
import { signIn } from './lib/page.mjs'

const home = makeHome('pembrix-chrome-')
let program

after(async () => {
  await program?.close()
})

const attr = (css, name) =>
  program.session.execute('const e = document.querySelector(arguments[0]); return e && e.getAttribute(arguments[1])', [css, name])
const exists = (css) => program.session.execute('return !!document.querySelector(arguments[0])', [css])

test('a wide window shows the sidebar and Ctrl+K opens the search', async () => {
  program = await startProgram({ home })
  await signIn(program, {
    password: 'chrome-test',
    seed: "await d.createCustomer({ name: 'Adler Bau', email: 'info@adler.example', created_by: id })",
  })
  await program.session.navigate('pembrix://localhost/')
  await waitFor(() => exists('[data-test=sidebar]'), { what: 'the sidebar' })
  assert.equal(await program.session.execute('return location.pathname'), '/')
  assert.equal(await exists('[data-test=bottom-navigation]'), false)

  await program.session.actions([
    { type: 'key', id: 'keyboard', actions: [
      { type: 'keyDown', value: '\uE009' }, { type: 'keyDown', value: 'k' },
      { type: 'keyUp', value: 'k' }, { type: 'keyUp', value: '\uE009' } ] },
  ])
  await waitFor(async () => (await attr(':focus', 'data-test')) === 'search-input', { what: 'the focused search box' })
  await program.session.type(await program.session.find('[data-test=search-input]'), 'Adl')
  await waitFor(
    () => program.session.execute(
      'return [...document.querySelectorAll("[data-test=search-result]")].map(e => e.textContent).join("|")'),
    { what: 'a search result' },
  ).then((text) => assert.match(text, /Adler Bau/))
})

test('theme and language survive a restart', async () => {
  const before = await attr('html', 'data-theme')
  await program.session.click(await program.session.find('[data-test=sidebar-theme]'))
  await waitFor(async () => (await attr('html', 'data-theme')) !== before, { what: 'the theme to change' })
  const chosen = await attr('html', 'data-theme')
  await program.session.execute('localStorage.setItem("locale", "de")')
  await program.close()

  program = await startProgram({ home })
  await waitFor(() => exists('[data-test=sidebar], [data-test=app]'), { what: 'the interface' })
  assert.equal(await attr('html', 'data-theme'), chosen)
  assert.equal(await program.session.execute('return localStorage.getItem("locale")'), 'de')
  // The vault is locked after a restart, so the unlock screen shows, in German.
  await waitFor(async () => (await program.session.execute('return location.pathname')) === '/auth', { what: '/auth' })
  await waitFor(async () => /Entsperren|Passwort/.test(await program.session.execute('return document.body.textContent')), {
    what: 'German texts',
  })
})

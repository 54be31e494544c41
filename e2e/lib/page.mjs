// Page helpers shared by the end-to-end journeys: waiting for a path, an
// element or a text, clicking through passing overlays, filling a field the
// way a user empties and types it, host calls that must succeed, the
// onboarding walked as a user walks it, and a quick sign-in that leaves things
// as an unlock would.
import assert from 'node:assert/strict'
import path from 'node:path'
import { waitFor, waitForHook } from './program.mjs'

export const pathname = (p) => p.session.execute('return location.pathname')

export async function atPath(p, expected) {
  await waitFor(async () => (await pathname(p)) === expected, { timeout: 20000, what: `path ${expected} (at ${await pathname(p)})` })
}

export async function find(p, css, timeout = 10000) {
  return waitFor(async () => (await p.session.findAll(css))[0], { timeout, what: css })
}

export async function click(p, css) {
  await waitFor(async () => p.session.execute('const e = document.querySelector(arguments[0]); return !!e && !e.disabled', [css]), {
    what: `${css} enabled`,
  })
  // A closing dialog or a passing snackbar may cover the target for a moment.
  await waitFor(
    async () => {
      try {
        await p.session.click(await find(p, css))
        return true
      } catch (e) {
        if (/intercepted|stale/.test(String(e.message))) return false
        throw e
      }
    },
    { what: `${css} clickable` },
  )
}

/** Empties the field the way a user would see it emptied, then types. */
export async function fill(p, css, text) {
  const el = await find(p, css)
  await p.session.execute(
    `const e = document.querySelector(arguments[0]); e.value = ''; e.dispatchEvent(new Event('input', { bubbles: true }))`,
    [css],
  )
  if (text !== '') await p.session.type(el, text)
}

// textContent, not innerText: headings are drawn upper-case by style.
export const pageText = (p) => p.session.execute('return document.body.textContent')

export async function seeText(p, text, timeout = 10000) {
  await waitFor(async () => (await pageText(p)).includes(text), { timeout, what: `text "${text}"` })
}

export async function call(p, command, args = {}) {
  const r = await p.invoke(command, args)
  assert.equal(r.ok, true, `${command}: ${JSON.stringify(r.value)}`)
  return r.value
}

/**
 * Walks a fresh install through onboarding as a user would: the welcome, the
 * name, the company name, a new password vault and the completion; ends on the
 * home screen.
 */
export async function walkOnboarding(p, { name, companyName, password }) {
  await atPath(p, '/onboarding')
  await click(p, '[data-test=welcome-next]')
  await fill(p, 'input[name=userName]', name)
  await click(p, '[data-test=step-next]')
  await fill(p, 'input[name=companyName]', companyName)
  await click(p, '[data-test=company-step] [data-test=step-next]')
  await fill(p, 'input[name=password]', password)
  await fill(p, 'input[name=confirmPassword]', password)
  await click(p, '[data-test=security-step-continue]')
  await seeText(p, 'Data encryption enabled')
  await click(p, '[data-test=completion-start]')
  await atPath(p, '/')
}

/** On the settings screen, opens the password change and types the current password and the new one twice. */
export async function fillPasswordChange(p, { current, next }) {
  await click(p, '[data-test=security-change-password]')
  await fill(p, 'input[name=changeCurrentPassword]', current)
  await fill(p, 'input[name=changeNewPassword]', next)
  await fill(p, 'input[name=changeConfirmPassword]', next)
}

/**
 * Signs a user in the way an unlock would leave things: key derived, a vault
 * file present, an onboarded user and the login keys in local storage; then
 * runs `seed(database, userId)` in the page. Answers the user's id.
 */
export async function signIn(p, { password, name = 'Ada', seed = '' }) {
  await waitForHook(p.session)
  const r = await p.session.executeAsync(
    `const [vaultPath, password, name, done] = arguments;
     (async () => {
       const { database: d, ipc } = window.__pembrix
       await ipc.invoke('derive_and_set_encryption_key', { password })
       await ipc.invoke('plugin:vault|initialize', { path: vaultPath, password })
       await ipc.invoke('plugin:vault|save', { path: vaultPath })
       const id = await d.createUser(name)
       await d.completeOnboarding(id)
       await (async (d, id) => { ${seed} })(d, id)
       localStorage.setItem('user', JSON.stringify({ id, name }))
       localStorage.setItem('isAuthenticated', 'true')
       return id
     })().then(done, (e) => done('ERROR ' + e))`,
    [path.join(p.dataDir, 'vault-password.hold'), password, name],
  )
  assert.equal(typeof r, 'number', String(r))
  return r
}

// The client rig with the engine as a parameter: the same test body runs in
// headless Chromium against the built client served from dist/, and in
// WebKitGTK — the test host build/quillory-testhost driven through
// WebKitWebDriver, with the client embedded as the program ships it.
// Each engine gets a fresh stand-in ledger service; a test file signs in once.
import { describe } from 'node:test'
import { existsSync } from 'node:fs'
import { join } from 'node:path'
import { BUILD, serveDist, startLedger, launchBrowser, openPage } from './browser.js'
import { freshHome, ledgerOrigin } from './desktop.js'
import { startHost } from './webdriver-host.js'
import { WebKitPage } from './webkit-page.js'

export const PAGE_ORIGIN = 'quillory://localhost'
const DRIVER = '/usr/bin/WebKitWebDriver'
// A start of the client on a busy machine.
const START_MS = 30000

// QUILLORY_TEST_ENGINES=webkit (or chromium) narrows an ad-hoc run.
export const ENGINES = (process.env.QUILLORY_TEST_ENGINES || 'chromium,webkit').split(',').map((e) => e.trim()).filter(Boolean)

// Why an engine cannot run here, or false.
function missing(engine) {
  if (engine === 'chromium') return existsSync('/usr/bin/chromium') ? false : 'needs /usr/bin/chromium'
  if (engine === 'webkit') {
    if (!process.env.DISPLAY) return 'needs a display'
    if (!existsSync(DRIVER)) return `needs ${DRIVER}`
    return existsSync(join(BUILD, 'quillory-testhost')) ? false : 'needs build/quillory-testhost'
  }
  return `unknown engine ${engine}`
}

// Runs body(engine) as one suite per engine, in turn.
export function eachEngine(body) {
  for (const engine of ENGINES) describe(engine, { skip: missing(engine) }, () => body(engine))
}

// Test options that skip in every engine but `engine`, with the reason.
export const onlyIn = (engine, current, reason) => ({ skip: engine !== current && reason })

// Reasons shared by several files.
export const NARROW_IS_THE_PHONE = 'the desktop window is never narrower than 1120 px: the narrow layout is the phone\'s'

// One ledger service and one browser (Chromium) or host session (WebKit)
// for a test suite, started and stopped by its before/after hooks. With
// `account`, the account is registered and `rig.token` holds a session
// token for it. `browserOptions` go to launchBrowser; `setup(rig)` runs last
// in the same hook (a second before hook would run beside this one).
export function useClientRig({ before, after }, { engine = 'chromium', account, browserOptions, setup } = {}) {
  const rig = { engine }
  before(async () => {
    if (engine === 'webkit') {
      rig.ledger = await startLedger({ port: Number(new URL(ledgerOrigin()).port), allowOrigins: [PAGE_ORIGIN] })
      rig.home = freshHome('quillory-webkit-')
      rig.host = await startHost({ env: rig.home.env })
      rig.page = new WebKitPage(rig.host)
    } else {
      rig.site = await serveDist()
      rig.ledger = await startLedger({ allowOrigins: [rig.site.origin] })
      rig.browser = await launchBrowser(browserOptions)
    }
    if (account) {
      await rig.ledger.api('/api/auth/register', { method: 'POST', body: account })
      rig.token = (await rig.ledger.api('/api/auth/login', { method: 'POST', body: account })).body.data.token
      if (!rig.token) throw new Error('no session token for the test account')
    }
    if (setup) await setup(rig)
  })
  after(async () => {
    await rig.host?.stop()
    await rig.browser?.close()
    await rig.ledger?.stop()
    await rig.site?.close()
  })
  return rig
}

// The client started afresh with what local storage holds: a new page in
// Chromium, the host's one window reloaded in WebKit. Answers
// { page, errors, requests } (the requests of the page: Chromium only).
export async function clientPage(rig) {
  if (rig.engine !== 'webkit') return openPage(rig.browser.context, `${rig.site.origin}/`)
  const opened = hostWindow(rig)
  await opened.page.reload()
  return opened
}

// The host's window as it is, with a new error list.
function hostWindow(rig) {
  rig.page.errors = []
  return { page: rig.page, errors: rig.page.errors, requests: [] }
}

// The client signed in with the rig's token on a fresh start (nothing else
// kept in local storage), at the given size.
export async function signedInPage(rig, viewport = { width: 1440, height: 920 }) {
  // (WebKit: the reload below is the fresh start.)
  const opened = rig.engine === 'webkit' ? hostWindow(rig) : await clientPage(rig)
  const { page } = opened
  await page.setViewportSize(viewport)
  // Once the first start has settled: a start still running may drop a
  // token it finds unknown after this one is stored.
  await page.locator('.login-gate, .app-main').first().waitFor({ timeout: START_MS })
  await page.evaluate((t) => { localStorage.clear(); localStorage.setItem('quillory-auth-token', t) }, rig.token)
  await page.reload()
  await page.locator('.app-main').waitFor({ timeout: START_MS })
  return opened
}

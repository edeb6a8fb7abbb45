// Where the page's time goes around a sale, in the program's own engine: the
// test host started on its own with WebKit's remote inspector open, a sale
// entered through the page's own events (a select opened and picked, the
// numbers typed as input events, 保存销售记录 clicked), and a JavaScript
// profile with the engine's records from the click until the row is in the
// history list and the page is quiet again. Each sale is profiled while no
// backup pass runs and while one runs. The heaviest functions (self and
// total samples, about one a millisecond of script) and the longest stalls
// of a 4 ms heartbeat are printed; the engine's records come without times
// here, so only their counts are. Build the client with QUILLORY_NO_MINIFY=1
// to read the function names. (The native side: bench/sale with BENCH_PERF.)
// Usage: bench/sale-profile [sales per size]   (SIZES=1000)
import { spawn } from 'node:child_process'
import { writeFileSync } from 'node:fs'
import { rm } from 'node:fs/promises'
import { join } from 'node:path'
import { buildDir, freshHome, ledgerOrigin, sleep, until } from '../tests/support/desktop.js'
import { freePort } from '../tests/support/webdriver-host.js'
import { connectInspector, startProfile, summarise } from '../tests/support/inspector.js'
import { ACCOUNT, startShopLedger } from './shop-ledger.mjs'
import { PROBE, READ, RESET, backupsOf, passWritten } from './sale-probe.mjs'

const SALES = Number(process.argv[2]) || 1
const SIZES = (process.env.SIZES || '1000').split(',').map(Number)
const PAGE_ORIGIN = 'quillory://localhost'
const QUIET_MS = 15 * 60 * 1000

// The page's own events for the form: a select opened by a press on its
// field and an option clicked; a number typed as an input event.
const UI = `
  window.__ui = {
    field(root, label) {
      return [...document.querySelectorAll(root + ' .v-input')].find((f) => [...f.querySelectorAll('label')].some((l) => l.textContent.trim() === label))
    },
    async open(root, label) {
      const field = this.field(root, label)
      const control = field.querySelector('.v-field')
      for (const type of ['mousedown', 'mouseup', 'click']) control.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, view: window }))
      for (let i = 0; i < 200 && !document.querySelector('.v-overlay--active [role="option"]'); i++) await new Promise((r) => setTimeout(r, 20))
    },
    async pick(root, label, text) {
      await this.open(root, label)
      const options = [...document.querySelectorAll('.v-overlay--active [role="option"]')]
      const option = text === null ? options[0] : options.find((o) => o.textContent.trim().includes(text))
      option.click()
      for (let i = 0; i < 200 && document.querySelector('.v-overlay--active .v-select__content'); i++) await new Promise((r) => setTimeout(r, 20))
    },
    fill(root, label, value) {
      const input = this.field(root, label).querySelector('input')
      input.focus()
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, String(value))
      input.dispatchEvent(new Event('input', { bubbles: true }))
      input.dispatchEvent(new Event('change', { bubbles: true }))
      input.blur()
    },
    drawer(label) {
      const item = [...document.querySelectorAll('.v-navigation-drawer .v-list-item')].find((i) => i.textContent.includes(label))
      item.click()
    },
    button(root, label) {
      return [...document.querySelectorAll(root + ' button')].find((b) => b.textContent.trim() === label)
    },
  }
  true`

async function ready(inspector, expression, what, ms = 60000) {
  return until(async () => (await inspector.evaluate(expression).catch(() => false)) || null, ms, what)
}

function printProfile(what, profile, beat) {
  const { samples, self, total } = summarise(profile, 25)
  console.log(`\n== ${what}: ${samples} samples`)
  console.log(`   stalls over 50 ms [at, ms]: ${JSON.stringify(beat.log.filter(([, len]) => len > 50))}`)
  console.log('   self:')
  for (const [name, n] of self) console.log(`   ${String(n).padStart(6)} ${name}`)
  console.log('   total:')
  for (const [name, n] of total) console.log(`   ${String(n).padStart(6)} ${name}`)
  const counts = new Map()
  const walk = (r) => { counts.set(r.type, (counts.get(r.type) ?? 0) + 1); (r.children ?? []).forEach(walk) }
  profile.records.forEach(walk)
  console.log('   records:', [...counts].sort((a, b) => b[1] - a[1]).slice(0, 14).map(([k, n]) => `${k} ${n}`).join(', '))
}

async function sale(inspector, during) {
  const root = '.sale-view--wide'
  await inspector.evaluate(`window.__ui.drawer('销售记账'); true`)
  await ready(inspector, `Boolean(document.querySelector('${root}')?.getBoundingClientRect().height)`, 'the sale screen')
  await inspector.evaluate(`window.__ui.pick('${root}', '客户', null)`)
  await inspector.evaluate(`window.__ui.pick('${root}', '产品', '水洗砂')`)
  await inspector.evaluate(`window.__ui.fill('${root}', '皮重', 12.34); window.__ui.fill('${root}', '毛重', 40.5); window.__ui.fill('${root}', '成交价', 58); true`)
  await sleep(500)
  await inspector.evaluate(`(() => { window.__beat.sale = { pressed: performance.now() }; ${RESET} })()`)
  const profile = await startProfile(inspector)
  await inspector.evaluate(`window.__ui.button('${root}', '保存销售记录').click(); true`)
  const marks = await until(async () => {
    const r = await inspector.evaluate(`(() => { ${READ} })()`)
    return r.sale?.shown ? r.sale : null
  }, 120000, 'the saved row in the history list')
  // The page settles: no stall for two seconds, or 60 s at most.
  const settleEnd = performance.now() + 60000
  for (;;) {
    await sleep(500)
    const r = await inspector.evaluate(`(() => { ${READ} })()`)
    const lastStallEnd = r.log.length ? Math.max(...r.log.map(([at, len]) => at + len)) : 0
    const now = await inspector.evaluate('performance.now() - window.__beat.since')
    if (now - lastStallEnd > 2000 || performance.now() > settleEnd) break
  }
  const beat = await inspector.evaluate(`(() => { ${READ} })()`)
  const result = await profile.stop()
  console.log(`\nsale (${during}): press→answer ${(marks.answered - marks.pressed).toFixed(0)} ms, answer→row ${(marks.shown - marks.answered).toFixed(0)} ms, longest stall ${beat.stall.toFixed(0)} ms`)
  printProfile(`profile of the sale (${during})`, result, beat)
  // PROFILE_DIR=dir keeps each profile whole, as the inspector gave it.
  if (process.env.PROFILE_DIR) writeFileSync(join(process.env.PROFILE_DIR, `sale-${++profiles}-${during.replace(' ', '-')}.json`), JSON.stringify({ ...result, beat }))
}
let profiles = 0

for (const orders of SIZES) {
  const ledger = await startShopLedger(orders, { port: Number(new URL(ledgerOrigin()).port), allowOrigins: [PAGE_ORIGIN] })
  const home = freshHome('quillory-sale-profile-')
  const at = `127.0.0.1:${await freePort()}`
  const child = spawn(join(buildDir, 'quillory-testhost'), [], {
    env: { ...home.env, QUILLORY_TEST_INSPECTOR: '1', WEBKIT_INSPECTOR_HTTP_SERVER: at },
    stdio: ['ignore', 'ignore', 'inherit'],
  })
  let inspector
  try {
    inspector = await connectInspector(at)
    const token = (await ledger.api('/api/auth/login', { method: 'POST', body: ACCOUNT })).body.data.token
    await ready(inspector, `Boolean(document.querySelector('.login-gate, .app-main'))`, 'the first screen')
    await inspector.evaluate(`localStorage.clear(); localStorage.setItem('quillory-auth-token', ${JSON.stringify(token)}); location.reload(); true`)
    await sleep(1000)
    await ready(inspector, `Boolean(document.querySelector('.app-main'))`, 'the signed-in screens')
    await inspector.evaluate(`${PROBE}; ${UI}`)
    await until(passWritten(home, 0), QUIET_MS, 'the start\'s backup pair')
    console.log(`${orders} orders: the start's pass is written`)
    await sleep(3000)
    for (let i = 0; i < SALES; i++) {
      const quietFrom = Date.now()
      await sale(inspector, 'no pass')
      await sale(inspector, 'a pass')
      await until(passWritten(home, quietFrom), QUIET_MS, 'the sale\'s backup pair')
      await until(() => !backupsOf(home).writing, QUIET_MS, 'the pass to end')
      await sleep(3000)
    }
  } finally {
    inspector?.close()
    child.kill('SIGTERM')
    await new Promise((r) => (child.exitCode === null ? child.on('exit', r) : r()))
    await ledger.stop()
    await rm(home.home, { recursive: true, force: true })
  }
}

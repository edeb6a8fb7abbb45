// What a clerk's work costs the window, in the program's own engine
// (WebKitGTK: the test host through WebKitWebDriver, real key and pointer
// events), on a shop's ledger of N orders in the stand-in service: for each
// step the longest stall of a 4 ms heartbeat on the page, from the step
// until the page is quiet again. The steps: the start (sign-in through the
// gate until the dashboard shows the service's figures), each screen shown
// the first time and again, a sale (保存销售记录 until its row is in the list,
// with the time from the service's answer), an order edit saved, a void,
// and the same switches and sale while a backup pass runs. Beside them, the
// same page doing nothing for as long: the floor of what the heartbeat sees
// on this machine.
// Usage: bench/window [rounds]   (SIZES=1000,100000)
// Goal: no stall over 50 ms; a saved sale in the list within 300 ms of the answer.
import { existsSync, readdirSync, statSync } from 'node:fs'
import { rm } from 'node:fs/promises'
import { join } from 'node:path'
import { freshHome, ledgerOrigin, sleep, until } from '../tests/support/desktop.js'
import { startHost } from '../tests/support/webdriver-host.js'
import { WebKitPage } from '../tests/support/webkit-page.js'
import { pick, fill, clickDrawer, notice } from '../tests/support/sales-ui.js'
import { ACCOUNT, startShopLedger } from './shop-ledger.mjs'

const ROUNDS = Number(process.argv[2]) || 2
const SIZES = (process.env.SIZES || '1000,100000').split(',').map(Number)
const PAGE_ORIGIN = 'quillory://localhost'
const QUIET_MS = 2000
const PASS_MS = 30 * 60 * 1000

// The heartbeat, and the marks of a sale: when the order's answer came and
// when its row was first in the list.
const PROBE = `
  if (!window.__beat) {
    const beat = (window.__beat = { last: performance.now(), stall: 0, since: performance.now(), log: [], sale: null })
    ;(function tick() {
      const now = performance.now()
      if (now - beat.last > 50) beat.log.push([Math.round(beat.last - beat.since), Math.round(now - beat.last)])
      beat.stall = Math.max(beat.stall, now - beat.last)
      beat.last = now
      setTimeout(tick, 4)
    })()
    const send = window.fetch
    window.fetch = function (input, init) {
      const answer = send.apply(this, arguments)
      const post = String(init?.method || '').toUpperCase() === 'POST' && /\\/api\\/orders$/.test(String(input?.url ?? input))
      if (post && beat.sale) {
        answer.then((a) => a.clone().json()).then((body) => {
          beat.sale.answered = performance.now()
          beat.sale.orderNo = body?.data?.order_no ?? body?.order_no
        }, () => {})
      }
      return answer
    }
    const look = () => {
      const sale = beat.sale
      if (sale && sale.orderNo && !sale.shown) {
        const row = document.querySelector('.history-view--wide .history-row')
        if (row && row.textContent.includes(sale.orderNo) && row.getBoundingClientRect().height > 0) sale.shown = performance.now()
      }
    }
    // Looked for once a frame, before the frame's own layout: a look on
    // every change of the page would force a layout each time.
    ;(function frame() { look(); requestAnimationFrame(frame) })()
  }
  return true`
const RESET = `Object.assign(window.__beat, { stall: 0, since: performance.now(), last: performance.now(), log: [] }); return true`
const READ = `return { stall: window.__beat.stall, log: window.__beat.log, sale: window.__beat.sale, now: performance.now() - window.__beat.since }`

// Waits until the page has had no stall over 50 ms for QUIET_MS (at most
// 60 s), and answers the heartbeat's figures since the last reset.
async function quiet(host) {
  const end = Date.now() + 60000
  for (;;) {
    await sleep(250)
    const r = await host.eval(READ)
    const lastEnd = r.log.length ? Math.max(...r.log.map(([at, len]) => at + len)) : 0
    if (r.now - lastEnd > QUIET_MS || Date.now() > end) return r
  }
}

function backupsOf(home) {
  const dir = join(home.home, 'Documents', 'Quillory', 'backups')
  const names = existsSync(dir) ? readdirSync(dir) : []
  return { newest: Math.max(0, ...names.filter((f) => f.endsWith('.xlsx')).map((f) => statSync(join(dir, f)).mtimeMs)), writing: names.some((f) => f.startsWith('.tmp')) }
}

async function pickFirst(page, root, label) {
  const field = root.locator('.v-select').filter({ has: page.locator('label', { hasText: label }) }).first()
  await field.locator('.v-field').click()
  await page.locator('.v-overlay--active [role="option"]').first().click()
  await page.locator('.v-overlay--active .v-select__content').waitFor({ state: 'detached' }).catch(() => {})
}

// One measured step: act(), then until the page is quiet.
async function step(host, name, act) {
  await host.eval(RESET)
  const extra = (await act()) ?? {}
  const r = await quiet(host)
  return { name, stall: r.stall, stalls: r.log, ...extra }
}

async function sale(page, host) {
  const root = page.locator('.sale-view--wide')
  await clickDrawer(page, '销售记账')
  await root.waitFor()
  await pickFirst(page, root, '客户')
  await pick(page, root, '产品', '水洗砂')
  await fill(root, '皮重', 12.34)
  await fill(root, '毛重', 40.5)
  await fill(root, '成交价', 58)
  return step(host, 'sale: 保存销售记录', async () => {
    await host.eval('window.__beat.sale = { pressed: performance.now() }; return true')
    await root.getByRole('button', { name: '保存销售记录' }).press('Enter')
    const { sale: marks } = await until(async () => {
      const r = await host.eval(READ)
      return r.sale?.shown ? r : null
    }, 120000, 'the saved row in the history list')
    return { pressToRow: marks.shown - marks.pressed, answerToRow: marks.shown - marks.answered }
  })
}

const SCREENS = ['仪表盘', '销售记账', '销售记录', '操作记录', '客户管理', '系统配置']

async function measure(orders) {
  const ledger = await startShopLedger(orders, { port: Number(new URL(ledgerOrigin()).port), allowOrigins: [PAGE_ORIGIN] })
  const home = freshHome('quillory-window-bench-')
  const host = await startHost({ env: home.env })
  const page = new WebKitPage(host)
  const out = []
  const token = (await ledger.api('/api/auth/login', { method: 'POST', body: ACCOUNT })).body.data.token
  try {
    await page.setViewportSize({ width: 1440, height: 920 })
    await page.locator('.login-gate').waitFor({ timeout: 60000 })
    await host.eval(PROBE)
    // The start: the sign-in typed into the gate, until the dashboard shows
    // the service's count of customers.
    await page.getByLabel('账号').fill(ACCOUNT.username)
    await page.getByLabel('密码').fill(ACCOUNT.password)
    out.push(await step(host, 'start: sign in', async () => {
      await page.getByLabel('密码').press('Enter')
      await page.locator('.dashboard-view .dashboard-card__value').first().waitFor({ timeout: 60000 })
    }))
    // The start's own backup pass, before anything else.
    await until(() => { const b = backupsOf(home); return b.newest > 0 && !b.writing }, PASS_MS, 'the start\'s pair')
    await quiet(host)
    const idle = await step(host, 'idle page, 5 s', () => sleep(5000))
    for (let round = 0; round < ROUNDS; round++) {
      const tag = round === 0 ? 'first' : 'again'
      for (const screen of SCREENS) out.push(await step(host, `show ${screen} (${tag})`, () => clickDrawer(page, screen)))
    }
    for (let round = 0; round < ROUNDS; round++) out.push(await sale(page, host))
    await until(() => !backupsOf(home).writing, PASS_MS, 'the sale\'s pass')
    await sleep(3000)
    // An edit of the newest order's price, and its void.
    const firstRow = () => page.locator('.history-view--wide .history-row').first()
    out.push(await step(host, 'edit: open the dialog', () => firstRow().getByRole('button', { name: '编辑记录' }).click()))
    const dialog = page.locator('.order-edit-dialog')
    await dialog.waitFor()
    await fill(dialog.locator('.edit-line').first(), '成交价', 61)
    out.push(await step(host, 'edit: 保存修改', async () => {
      await dialog.getByRole('button', { name: /保存/ }).click()
      await notice(page, '销售记录已更新').catch(() => {})
    }))
    await sleep(3000)
    out.push(await step(host, 'void: open the dialog', () => firstRow().getByRole('button', { name: '删除记录' }).click()))
    out.push(await step(host, 'void: 确认作废', () => page.locator('.void-order-dialog').getByRole('button', { name: '确认作废' }).click()))
    // While a backup pass runs: a change made elsewhere starts one.
    await until(() => !backupsOf(home).writing, PASS_MS, 'the pass before')
    await sleep(3000)
    const before = backupsOf(home).newest
    await ledger.api('/api/settings', { method: 'PUT', token, body: { app_title: '建材账本' } })
    await sleep(500)
    for (const screen of ['销售记账', '销售记录', '客户管理', '仪表盘']) out.push(await step(host, `during a pass: show ${screen}`, () => clickDrawer(page, screen)))
    out.push({ ...(await sale(page, host)), name: 'during a pass: sale' })
    await until(() => backupsOf(home).newest > before && !backupsOf(home).writing, PASS_MS, 'the pass')
    out.push(idle)
  } finally {
    await host.stop()
    await ledger.stop()
    await rm(home.home, { recursive: true, force: true })
  }
  return out
}

for (const orders of SIZES) {
  const steps = await measure(orders)
  console.log(`\n${orders} orders: the longest stall of a 4 ms heartbeat from each step until the page is quiet (goal: at most 50 ms)`)
  for (const s of steps) {
    const saleTimes = s.answerToRow !== undefined ? `, press→row ${s.pressToRow.toFixed(0)} ms, answer→row ${s.answerToRow.toFixed(0)} ms (goal: at most 300 ms)` : ''
    const over = s.stalls.filter(([, len]) => len > 50)
    console.log(`  ${s.name.padEnd(34)} ${`${s.stall.toFixed(0)} ms`.padStart(8)}${saleTimes}${over.length ? `; stalls over 50 ms [at, ms]: ${JSON.stringify(over.slice(0, 6))}` : ''}`)
  }
  const worst = steps.filter((s) => !s.name.startsWith('idle')).reduce((m, s) => Math.max(m, s.stall), 0)
  console.log(`  worst step: ${worst.toFixed(0)} ms — ${worst <= 50 ? 'goal met' : 'goal NOT met'}`)
}

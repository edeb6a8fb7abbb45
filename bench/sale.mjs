// A sale typed into the program's own engine (WebKitGTK: the test host
// through WebKitWebDriver, with real key events) on a shop's ledger of 1,000,
// 10,000 and 100,000 orders in the stand-in service: 保存销售记录 pressed,
// then the time until the saved order's row is in the history list, from the
// key press and from the service's answer, and the longest stall of a 4 ms
// heartbeat on the page from the press until the page is quiet again. Each
// sale is made twice: while no backup pass runs, and while one runs (right
// after the one before). Beside it, the same page's heartbeat doing nothing
// for as long: the floor of what the heartbeat sees on this machine.
// Usage: bench/sale [sales per size]   (SIZES=1000,10000,100000; a profile
// of the page's scripts: bench/sale-profile)
// Goals: the row within 300 ms of the service's answer; no stall over 50 ms.
import { rm } from 'node:fs/promises'
import { spawn } from 'node:child_process'
import { join } from 'node:path'
import { freshHome, ledgerOrigin, sleep, until } from '../tests/support/desktop.js'
import { startHost } from '../tests/support/webdriver-host.js'
import { WebKitPage } from '../tests/support/webkit-page.js'
import { pick, fill, clickDrawer } from '../tests/support/sales-ui.js'
import { ACCOUNT, startShopLedger } from './shop-ledger.mjs'
import { PROBE, READ, RESET, passWritten } from './sale-probe.mjs'
import { cpuSeconds, mainThreadSeconds, processTree } from './process-figures.mjs'

const SALES = Number(process.argv[2]) || 3
const SIZES = (process.env.SIZES || '1000,10000,100000').split(',').map(Number)
const PAGE_ORIGIN = 'quillory://localhost'
const QUIET_MS = 15 * 60 * 1000

// Picks the first option of a select.
async function pickFirst(page, root, label) {
  const field = root.locator('.v-select').filter({ has: page.locator('label', { hasText: label }) }).first()
  await field.locator('.v-field').click()
  await page.locator('.v-overlay--active [role="option"]').first().click()
  await page.locator('.v-overlay--active .v-select__content').waitFor({ state: 'detached' }).catch(() => {})
}

async function sale(page, { during }) {
  const root = page.locator('.sale-view--wide')
  await clickDrawer(page, '销售记账')
  await root.waitFor()
  await pickFirst(page, root, '客户')
  await pick(page, root, '产品', '水洗砂')
  await fill(root, '皮重', 12.34)
  await fill(root, '毛重', 40.5)
  await fill(root, '成交价', 58)
  await page.host.eval(`window.__beat.sale = { pressed: performance.now() }; ${RESET}`)
  const profile = process.env.BENCH_PERF ? startPerf(page.host, during) : null
  // The page's web process: the busiest of them (the engine may keep a spare).
  const web = webProcesses(page.host).sort((a, b) => cpuSeconds(b) - cpuSeconds(a))[0]
  const cpu0 = mainThreadSeconds(web)
  await root.getByRole('button', { name: '保存销售记录' }).press('Enter')
  const pressedAt = performance.now()
  const { sale: marks } = await until(async () => {
    const r = await page.host.eval(READ)
    return r.sale?.shown ? r : null
  }, 120000, 'the saved row in the history list')
  const cpuToRow = mainThreadSeconds(web) - cpu0
  // The page settles: no stall for two seconds, or 60 s at most.
  const settleEnd = performance.now() + 60000
  for (;;) {
    await sleep(500)
    const r = await page.host.eval(READ)
    const lastStallEnd = r.log.length ? Math.max(...r.log.map(([at, len]) => at + len)) : 0
    const now = await page.host.eval('return performance.now() - window.__beat.since')
    if (now - lastStallEnd > 2000 || performance.now() > settleEnd) break
  }
  const beat = await page.host.eval(READ)
  const cpuToQuiet = mainThreadSeconds(web) - cpu0
  if (profile) await profile.stop()
  return {
    during,
    cpuToRow: cpuToRow * 1000,
    cpuToQuiet: cpuToQuiet * 1000,
    pressToRow: marks.shown - marks.pressed,
    answerToRow: marks.shown - marks.answered,
    pressToAnswer: marks.answered - marks.pressed,
    stall: beat.stall,
    stalls: beat.log.filter(([, len]) => len > 50),
    wall: performance.now() - pressedAt,
  }
}

// BENCH_PERF=dir: a CPU profile of the web processes (perf, with the
// engine's compiled code described for perf inject --jit) from the press
// until the page is quiet again, one file per sale in that folder.
let perfCount = 0
// This run's web processes only: others may run on the machine.
const webProcesses = (host) => processTree(host.driverPid).filter((p) => p.name.startsWith('WebKitWebProces')).map((p) => p.pid)
function startPerf(host, during) {
  const file = join(process.env.BENCH_PERF, `sale-${++perfCount}-${during.replace(' ', '-')}.data`)
  const child = spawn('perf', ['record', '-k', 'mono', '-F', '1999', '-g', '-o', file, '-p', webProcesses(host).join(',')], { stdio: 'ignore' })
  return {
    stop: async () => {
      child.kill('SIGINT')
      await new Promise((r) => child.on('exit', r))
    },
  }
}

const results = []
for (const orders of SIZES) {
  const ledger = await startShopLedger(orders, { port: Number(new URL(ledgerOrigin()).port), allowOrigins: [PAGE_ORIGIN] })
  const home = freshHome('quillory-sale-bench-')
  // The engine's compiled code described for perf (perf inject --jit).
  const env = process.env.BENCH_PERF ? { ...home.env, JSC_useJITDump: '1', JSC_jitDumpDirectory: process.env.BENCH_PERF } : home.env
  const host = await startHost({ env })
  const page = new WebKitPage(host)
  page.host = host
  try {
    const token = (await ledger.api('/api/auth/login', { method: 'POST', body: ACCOUNT })).body.data.token
    await page.setViewportSize({ width: 1440, height: 920 })
    await page.locator('.login-gate, .app-main').first().waitFor({ timeout: 60000 })
    await page.evaluate((t) => { localStorage.clear(); localStorage.setItem('quillory-auth-token', t) }, token)
    await page.reload()
    await page.locator('.app-main').waitFor({ timeout: 60000 })
    await host.eval(`${PROBE}; return true`)
    // The start's pass first.
    await until(passWritten(home, 0), QUIET_MS, 'the start\'s backup pair')
    await host.eval(RESET)
    await sleep(5000)
    const idle = await host.eval(READ)
    console.log(`${orders} orders: idle page, longest stall ${idle.stall.toFixed(0)} ms over 5 s`)
    for (let i = 0; i < SALES; i++) {
      // Quiet: the pass of the sale before has written its pair.
      const quietFrom = Date.now()
      const quiet = await sale(page, { during: 'no pass' })
      results.push({ orders, ...quiet })
      // The next sale while the pass of this one runs.
      const busy = await sale(page, { during: 'a pass' })
      results.push({ orders, ...busy })
      await until(passWritten(home, quietFrom), QUIET_MS, 'the sale\'s backup pair')
      await sleep(3000)
      for (const r of [quiet, busy]) {
        console.log(`  ${orders} sale (${r.during}): press→answer ${r.pressToAnswer.toFixed(0)} ms, answer→row ${r.answerToRow.toFixed(0)} ms, press→row ${r.pressToRow.toFixed(0)} ms, longest stall ${r.stall.toFixed(0)} ms, page thread CPU ${r.cpuToRow.toFixed(0)} ms to the row, ${r.cpuToQuiet.toFixed(0)} ms to quiet; stalls over 50 ms [at, ms]: ${JSON.stringify(r.stalls)}`)
      }
    }
  } finally {
    await host.stop()
    await ledger.stop()
    await rm(home.home, { recursive: true, force: true })
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
console.log(`\nmedian of ${SALES} sale(s) each; stall: the longest gap of a 4 ms heartbeat from the press until the page is quiet;`)
console.log('CPU: of the page\'s thread (the web process\'s main thread) from the press until the row shows, and until the page is quiet')
console.log(['orders'.padStart(7), 'during'.padEnd(8), 'press→row'.padStart(10), 'answer→row'.padStart(11), 'stall'.padStart(8), 'max stall'.padStart(10), 'CPU→row'.padStart(9), 'CPU→quiet'.padStart(10)].join(' '))
for (const orders of SIZES) {
  for (const during of ['no pass', 'a pass']) {
    const rs = results.filter((r) => r.orders === orders && r.during === during)
    if (!rs.length) continue
    console.log([String(orders).padStart(7), during.padEnd(8), `${median(rs.map((r) => r.pressToRow)).toFixed(0)} ms`.padStart(10),
      `${median(rs.map((r) => r.answerToRow)).toFixed(0)} ms`.padStart(11), `${median(rs.map((r) => r.stall)).toFixed(0)} ms`.padStart(8),
      `${Math.max(...rs.map((r) => r.stall)).toFixed(0)} ms`.padStart(10), `${median(rs.map((r) => r.cpuToRow)).toFixed(0)} ms`.padStart(9),
      `${median(rs.map((r) => r.cpuToQuiet)).toFixed(0)} ms`.padStart(10)].join(' '))
  }
}

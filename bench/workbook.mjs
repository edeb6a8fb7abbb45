// A backup pass of the real client at a five-year shop's size, in the
// program's own engine (WebKitGTK: the test host through WebKitWebDriver; the
// scheduler fetches a bundle of N orders, three lines each, builds the
// workbook and hands the pair to the backup command) and in Chromium (a plain
// browser: the backup button downloads the dump and the workbook). Each pass
// is timed from the bundle request to the pair being written (or offered),
// and a heartbeat on the page gives its longest stall; Chromium also reports
// its long tasks. The baseline is the same client with the worker taken away,
// so that every step runs on the page thread. Both run interleaved, first use
// (a fresh page) and warm (the next pass), and the ratios are printed.
// Usage: bench/workbook [rounds]   (SIZES=10000,100000 ENGINES=webkit,chromium MODES=worker,page,json)
// Goal: no page stall over 50 ms during a pass at 100,000 orders, in both engines.
import http from 'node:http'
import zlib from 'node:zlib'
import { existsSync } from 'node:fs'
import { rm } from 'node:fs/promises'
import { join } from 'node:path'
import { bundleParts } from './workbook-data.mjs'
import { freshHome, ledgerOrigin, sleep, until } from '../tests/support/desktop.js'
import { launchBrowser, serveDist, startLedger } from '../tests/support/browser.js'
import { freePort, startHost } from '../tests/support/webdriver-host.js'

const ROUNDS = Number(process.argv[2]) || 1
const SIZES = (process.env.SIZES || '10000,100000').split(',').map(Number)
const ENGINES = (process.env.ENGINES || 'webkit,chromium').split(',')
// worker: the client as it is; page: every step on the page thread; json:
// the worker with the bundle sent as JSON, as a service without the gzip
// file answers it. Each round starts one later.
const MODES = (process.env.MODES || 'worker,page').split(',')
const PAGE_ORIGIN = 'quillory://localhost'
const ACCOUNT = { username: 'owner', password: 'bench-pass-1' }
const PASS_TIMEOUT_MS = 15 * 60 * 1000

// ---- the ledger: the stand-in service behind a proxy that serves the bundle
const site = await serveDist()
const ledger = await startLedger({ port: await freePort(), allowOrigins: [PAGE_ORIGIN, site.origin] })
const cleanup = [() => site.close(), () => ledger.stop()]
// Every bundle request waits until the bench wants a pass; then the newest
// gets a bundle of a new revision (older ones belong to pages gone by). So
// the scheduler's own triggers (the 60-second poll among them) never start
// an unmeasured pass.
const proxy = {
  parts: null,
  json: false, // the bundle as JSON even to a pass that asks for the file
  revision: 0,
  held: [],
  served: [],
  release() {
    const [newest, ...older] = this.held.reverse()
    this.held = []
    for (const { res } of older) res.writeHead(503).end()
    newest?.send()
  },
  // Requests of a page that is gone.
  drop() {
    for (const { res } of this.held) res.writeHead(503).end()
    this.held = []
  },
}

function serveBundle(req, res) {
  const send = () => {
    const rev = `r${String(++proxy.revision).padStart(6, '0')}`
    const at = performance.now()
    let parts = [proxy.parts.head(rev), ...proxy.parts.rest]
    // Compressed as the ledger service sends the bundle, in the pass's time:
    // a gzip file (level 4) to a client that names application/gzip (the
    // pass, which unpacks it itself; not in the json mode), else the JSON
    // with brotli at quality 4 before gzip at level 4 where accepted.
    const accepts = String(req.headers['accept-encoding'] || '')
    const file = !proxy.json && /\bapplication\/gzip\b(?!;q=0\b)/i.test(String(req.headers.accept || ''))
    const encoding = file ? null : /\bbr\b/.test(accepts) ? 'br' : /\bgzip\b/.test(accepts) ? 'gzip' : null
    if (file || encoding === 'gzip') parts = [zlib.gzipSync(Buffer.concat(parts), { level: 4 })]
    if (encoding === 'br') parts = [zlib.brotliCompressSync(Buffer.concat(parts), { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 4 } })]
    res.writeHead(200, {
      'Content-Type': file ? 'application/gzip' : 'application/json; charset=utf-8',
      'Content-Length': String(parts.reduce((n, b) => n + b.length, 0)),
      'Access-Control-Allow-Origin': req.headers.origin || '*',
      Vary: 'Accept, Accept-Encoding',
      ...(encoding ? { 'Content-Encoding': encoding } : {}),
    })
    for (const part of parts) res.write(part)
    res.end()
    proxy.served.push({ rev, at, form: file ? 'gzip file' : encoding ?? 'plain' })
  }
  proxy.held.push({ res, send })
}

const target = new URL(ledger.origin)
const proxyServer = http.createServer((req, res) => {
  if (req.method === 'GET' && req.url.startsWith('/api/backup/bundle') && proxy.parts) return serveBundle(req, res)
  const upstream = http.request(
    { host: target.hostname, port: target.port, method: req.method, path: req.url, headers: { ...req.headers, host: target.host } },
    (answer) => {
      res.writeHead(answer.statusCode, answer.headers)
      answer.pipe(res)
    },
  )
  // An upstream cut off after its answer began (a page gone) ends that answer.
  upstream.on('error', () => (res.headersSent ? res.destroy() : res.writeHead(502).end()))
  req.pipe(upstream)
})
const origin = new URL(ledgerOrigin())
await new Promise((resolve) => proxyServer.listen(Number(origin.port), origin.hostname, resolve))
cleanup.push(() => new Promise((resolve) => { proxyServer.closeAllConnections(); proxyServer.close(resolve) }))
await ledger.api('/api/auth/register', { method: 'POST', body: ACCOUNT })

// ---- in the page ------------------------------------------------------------
// The heartbeat: a timer every 4 ms, the longest gap between two of its
// ticks since the last reset; Chromium's long tasks beside it.
const HEARTBEAT = `
  if (!window.__beat) {
    const beat = (window.__beat = { last: performance.now(), stall: 0, stalled: 0, task: 0, since: 0, log: [], sends: [] })
    ;(function tick() {
      const now = performance.now()
      if (now - beat.last > 40) beat.log.push([Math.round(beat.last - beat.since), Math.round(now - beat.last)])
      beat.stall = Math.max(beat.stall, now - beat.last)
      if (now - beat.last > 50) beat.stalled += now - beat.last
      beat.last = now
      setTimeout(tick, 4)
    })()
    // When the page sends what (the bundle request, the parts of the command call).
    const fetch0 = window.fetch
    window.fetch = (url, init) => {
      const at = Math.round(performance.now() - beat.since)
      const what = String(url).includes('backup/bundle') ? 'bundle' : String(url).includes('save_backup_bundle') ? 'call' : null
      if (what) {
        const last = beat.sends.at(-1)
        if (last && last[0] === what) { last[2] = at; last[3]++ } else beat.sends.push([what, at, at, 1])
      }
      return fetch0(url, init)
    }
    if (PerformanceObserver.supportedEntryTypes?.includes('longtask')) {
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) if (e.startTime >= beat.since) beat.task = Math.max(beat.task, e.duration)
      }).observe({ type: 'longtask' })
    }
  }`
const RESET = `Object.assign(window.__beat, { stall: 0, stalled: 0, task: 0, since: performance.now(), last: performance.now(), log: [], sends: [] })`
const READ = `({ stall: window.__beat.stall, stalled: window.__beat.stalled, task: window.__beat.task, log: window.__beat.log, sends: window.__beat.sends })`

// Fills the gate and presses 登录; answers whether it could.
const SIGN_IN = `
  const [user, pass] = arguments
  const input = (label) => {
    const l = [...document.querySelectorAll('label')].find((el) => el.htmlFor && el.textContent.trim() === label)
    return l && document.getElementById(l.htmlFor)
  }
  const [u, p] = [input('账号'), input('密码')]
  const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '登录')
  if (!u || !p || !button) return false
  for (const [el, v] of [[u, user], [p, pass]]) {
    el.value = v
    el.dispatchEvent(new Event('input', { bubbles: true }))
  }
  setTimeout(() => button.click(), 50)
  return true`

// ---- the two engines ----------------------------------------------------------
async function webkitEngine() {
  const home = freshHome('quillory-bench-')
  const host = await startHost({ env: home.env })
  const backups = join(home.home, 'Documents', 'Quillory', 'backups')
  return {
    name: 'WebKitGTK (test host)',
    eval: (body, ...args) => host.eval(body, ...args),
    open: async () => {
      await host.navigate(`${PAGE_ORIGIN}/index.html`)
    },
    // Inside the program the scheduler's pass writes the pair: it starts
    // with the session, and again when the network comes back.
    signInStartsPass: true,
    trigger: () => host.eval(`window.dispatchEvent(new Event('online')); return true`),
    written: (rev) => existsSync(join(backups, `ledger-bench-${rev}.xlsx`)),
    close: async () => {
      await host.stop()
      await rm(home.home, { recursive: true, force: true })
    },
  }
}

// In a plain browser the backup pass is the backup button's: it downloads
// the dump and the workbook.
async function chromiumEngine() {
  const browser = await launchBrowser({ acceptDownloads: true })
  const page = await browser.context.newPage()
  const offered = new Set()
  page.on('download', (d) => offered.add(d.suggestedFilename()))
  const panel = page.locator('.wide-main .backup-status')
  return {
    name: `Chromium ${browser.context.browser()?.version() ?? ''}`.trim(),
    eval: (body, ...args) => page.evaluate(([b, a]) => new Function(b).apply(null, a), [body, args]),
    open: () => page.goto(`${site.origin}/`),
    ready: async () => {
      await page.locator('.v-navigation-drawer .v-list-item').filter({ hasText: '系统配置' }).first().click()
      await page.locator('.settings-page__tabs .v-btn').filter({ hasText: '备份与恢复' }).click()
      await panel.waitFor()
    },
    trigger: () => panel.getByRole('button', { name: '下载全量备份' }).click(),
    written: (rev) => offered.has(`ledger-bench-${rev}.xlsx`),
    close: () => browser.close(),
  }
}

// ---- one page life: sign in, a first pass, a warm pass -------------------------
async function pass(engine, trigger) {
  const before = proxy.served.length
  await trigger()
  await until(() => proxy.held.length > 0, 60000, 'the bundle request')
  // Let sign-in and the first screens settle before the pass is measured.
  await sleep(3000)
  await engine.eval(`${RESET}; return true`)
  const started = performance.now()
  proxy.release()
  await until(() => proxy.served.length > before, 60000, 'the bundle to be sent')
  const { rev } = proxy.served.at(-1)
  const sentAt = performance.now() - started
  try {
    await until(() => engine.written(rev), PASS_TIMEOUT_MS, `the pair of ${rev}`)
  } catch (err) {
    // Say what the page shows about its backups.
    const status = await engine.eval(`
      const find = (selector, text) => [...document.querySelectorAll(selector)].find((el) => el.textContent.includes(text))
      find('.v-navigation-drawer .v-list-item', '系统配置')?.click()
      await new Promise((r) => setTimeout(r, 500))
      find('.settings-page__tabs .v-btn', '备份与恢复')?.click()
      await new Promise((r) => setTimeout(r, 500))
      return document.querySelector('.backup-status')?.innerText ?? 'no backup status'`.replace(/^/, 'return (async () => {').concat('})()')).catch((e) => String(e))
    throw new Error(`${err.message} after ${((performance.now() - started) / 1000).toFixed(0)} s; the backup status reads: ${status}`)
  }
  const seconds = (performance.now() - started) / 1000
  await sleep(300)
  const beat = await engine.eval(`return ${READ}`)
  if (process.env.BENCH_DEBUG) console.log('   sent as', proxy.served.at(-1).form, 'after', Math.round(sentAt), 'ms; requests [what, first, last, count]:', JSON.stringify(beat.sends), 'stalls [start, length]:', JSON.stringify(beat.log))
  return { seconds, ...beat }
}

async function pageLife(engine, mode) {
  proxy.json = mode === 'json'
  await engine.open()
  proxy.drop()
  await until(() => engine.eval(`localStorage.removeItem('quillory-auth-token'); return !!document.querySelector('label')`), 30000, 'the gate')
  await engine.eval(`${HEARTBEAT}; ${mode === 'page' ? 'window.Worker = undefined;' : ''} return true`)
  const signIn = () => until(() => engine.eval(SIGN_IN, ACCOUNT.username, ACCOUNT.password), 30000, 'the sign-in form')
  let first
  if (engine.signInStartsPass) {
    first = await pass(engine, signIn)
  } else {
    await signIn()
    await engine.ready()
    first = await pass(engine, engine.trigger)
  }
  const warm = await pass(engine, engine.trigger)
  // The same page with nothing to do, for as long: the floor of what the
  // heartbeat sees on this machine.
  await engine.eval(`${RESET}; return true`)
  await sleep(Math.min(30000, warm.seconds * 1000))
  const idle = await engine.eval(`return ${READ}`)
  await engine.eval(`localStorage.removeItem('quillory-auth-token'); return true`)
  return { first, warm, idle }
}

// ---- the run ----------------------------------------------------------------
const results = []
try {
  for (const orders of SIZES) {
    const t = performance.now()
    proxy.parts = bundleParts(orders)
    console.log(`bundle of ${orders} orders: ${(proxy.parts.bytes / 1e6).toFixed(0)} MB (SQL ${(proxy.parts.sqlBytes / 1e6).toFixed(0)} MB), made in ${((performance.now() - t) / 1000).toFixed(0)} s`)
    for (const kind of ENGINES) {
      const engine = kind === 'webkit' ? await webkitEngine() : await chromiumEngine()
      try {
        for (let round = 0; round < ROUNDS; round++) {
          for (const mode of MODES.slice(round % MODES.length).concat(MODES.slice(0, round % MODES.length))) {
            const life = await pageLife(engine, mode)
            results.push({ engine: engine.name, orders, mode, use: 'idle', seconds: 0, ...life.idle })
            console.log(`  ${engine.name} ${orders} ${mode} idle page: longest stall ${life.idle.stall.toFixed(0)} ms${life.idle.task ? `, longest task ${life.idle.task.toFixed(0)} ms` : ''}`)
            for (const use of ['first', 'warm']) {
              results.push({ engine: engine.name, orders, mode, use, ...life[use] })
              const r = life[use]
              console.log(`  ${engine.name} ${orders} ${mode} ${use}: ${r.seconds.toFixed(1)} s, longest stall ${r.stall.toFixed(0)} ms${r.task ? `, longest task ${r.task.toFixed(0)} ms` : ''}`)
            }
          }
        }
      } finally {
        await engine.close()
      }
    }
  }
} finally {
  for (const step of cleanup.reverse()) await step().catch(() => {})
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const ms = (v) => (v === undefined ? '–' : `${v.toFixed(0)} ms`)
console.log(`\nbackup pass, median of ${ROUNDS} round(s); baseline: the same client with every step on the page thread`)
console.log('stall: the longest gap of a 4 ms heartbeat on the page; stalled: the time in gaps over 50 ms; idle: the same page doing nothing for as long')
console.log(
  ['engine'.padEnd(26), 'orders'.padStart(7), 'use  ', 'pass worker', ' pass page', '  ratio', 'stall worker', 'stall page', '  ratio',
    'stalled worker', 'stalled page', 'task worker', ' task page', 'idle stall', 'idle stalled'].join(' '),
)
let goalMet = true
for (const engine of [...new Set(results.map((r) => r.engine))]) {
  for (const orders of SIZES) {
    const of = (use, mode, key) => median(results.filter((r) => r.engine === engine && r.orders === orders && r.use === use && (!mode || r.mode === mode)).map((r) => r[key]))
    for (const use of ['first', 'warm']) {
      const pw = of(use, 'worker', 'seconds')
      const pp = of(use, 'page', 'seconds')
      if (pw === undefined) continue
      const sw = of(use, 'worker', 'stall')
      const sp = of(use, 'page', 'stall')
      const tw = of(use, 'worker', 'task')
      const tp = of(use, 'page', 'task')
      if (orders >= 100000 && Math.max(sw, tw || 0) > 50) goalMet = false
      // A run of the worker alone (MODES=worker) has no baseline to divide by.
      const ratio = (a, b, digits) => (b === undefined ? '–' : `${(a / b).toFixed(digits)}×`)
      const s = (v) => (v === undefined ? '–' : `${v.toFixed(1)} s`)
      console.log(
        [engine.padEnd(26), String(orders).padStart(7), use.padEnd(5),
          s(pw).padStart(11), s(pp).padStart(10), ratio(pw, pp, 2).padStart(7),
          ms(sw).padStart(12), ms(sp).padStart(10), ratio(sw, sp, 3).padStart(7),
          ms(of(use, 'worker', 'stalled')).padStart(14), ms(of(use, 'page', 'stalled')).padStart(12),
          (tw ? ms(tw) : '–').padStart(11), (tp ? ms(tp) : '–').padStart(10),
          ms(of('idle', null, 'stall')).padStart(10), ms(of('idle', null, 'stalled')).padStart(12)].join(' '),
      )
    }
  }
}
// The bundle as a gzip file against the same pass with the bundle as JSON.
if (MODES.includes('json') && MODES.includes('worker')) {
  console.log('\nthe worker pass with the bundle as a gzip file against the bundle as JSON (content-encoded as the engine accepts), median')
  console.log(['engine'.padEnd(26), 'orders'.padStart(7), 'use  ', ' pass file', ' pass JSON', '  ratio', 'stall file', 'stall JSON'].join(' '))
  for (const engine of [...new Set(results.map((r) => r.engine))]) {
    for (const orders of SIZES) {
      for (const use of ['first', 'warm']) {
        const of = (mode, key) => median(results.filter((r) => r.engine === engine && r.orders === orders && r.use === use && r.mode === mode).map((r) => r[key]))
        const [pf, pj] = [of('worker', 'seconds'), of('json', 'seconds')]
        if (pf === undefined || pj === undefined) continue
        console.log([engine.padEnd(26), String(orders).padStart(7), use.padEnd(5), `${pf.toFixed(1)} s`.padStart(10), `${pj.toFixed(1)} s`.padStart(10),
          `${(pf / pj).toFixed(2)}×`.padStart(7), ms(of('worker', 'stall')).padStart(10), ms(of('json', 'stall')).padStart(10)].join(' '))
      }
    }
  }
}
const atGoalSize = results.some((r) => r.orders >= 100000 && r.mode === 'worker')
console.log(`goal: no page stall over 50 ms during a pass at 100,000 orders — ${!atGoalSize ? 'not measured' : goalMet ? 'met' : 'NOT met'}`)

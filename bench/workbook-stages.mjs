// The backup pass's steps one at a time in the program's own engine: the
// backup worker of the embedded client, started by the test host's page
// (the test host on its own, driven through WebKit's inspector), reads the
// bundle of a shop's ledger from the stand-in service and builds the
// workbook; for each step the CPU seconds of the worker's thread, of the
// page's thread and of the whole web process. Beside them, in a worker of
// their own on the same bytes, what the engine's primitives cost alone: the
// bundle fetched and unpacked, and the unpacked bytes packed again. The same
// in Chromium (the built client served as in a plain browser), whose worker
// runs the same steps; a round of each step at a time.
// Usage: bench/workbook-stages [rounds]   (SIZES=100000; ENGINES=webkit,chromium)
import { spawn } from 'node:child_process'
import { readdirSync, readFileSync } from 'node:fs'
import { rm } from 'node:fs/promises'
import { join } from 'node:path'
import { buildDir, freshHome, ledgerOrigin, root, sleep, until } from '../tests/support/desktop.js'
import { freePort } from '../tests/support/webdriver-host.js'
import { connectInspector } from '../tests/support/inspector.js'
import { ACCOUNT, startShopLedger } from './shop-ledger.mjs'
import { cpuSeconds, mainThreadSeconds, processTree, rssMb, sampleMemory } from './process-figures.mjs'

const ROUNDS = Number(process.argv[2]) || 2
const SIZES = (process.env.SIZES || '100000').split(',').map(Number)
const PAGE_ORIGIN = 'quillory://localhost'
const STEP_MS = 20 * 60 * 1000

const TICKS = 100
// CPU seconds of the threads of these processes whose names begin so.
function threadSeconds(pids, prefix) {
  let total = 0
  for (const pid of pids) for (const tid of tasksOf(pid)) {
    try {
      const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8')
      const close = stat.lastIndexOf(')')
      if (!stat.slice(stat.indexOf('(') + 1, close).startsWith(prefix)) continue
      const f = stat.slice(close + 2).split(' ')
      total += (Number(f[11]) + Number(f[12])) / TICKS
    } catch { /* gone */ }
  }
  return total
}
function tasksOf(pid) {
  try {
    return readdirSync(`/proc/${pid}/task`)
  } catch {
    return []
  }
}

// The page's side: a backup worker and a worker of primitives, each step a
// message answered when done.
const PAGE = (workerUrl) => `
  window.__bench = (() => {
    let backup, ids = 0
    const pending = new Map()
    const call = (worker, op, args) => new Promise((resolve, reject) => {
      const id = ++ids
      pending.set(id, { resolve, reject })
      worker.postMessage({ id, op, args })
    })
    const answer = ({ data }) => {
      const p = pending.get(data?.id)
      if (!p) return
      pending.delete(data.id)
      if (data.error || 'rejected' in data) p.reject(new Error(data.error?.message ?? String(data.rejected)))
      else p.resolve(data.value)
    }
    const primitives = new Worker(URL.createObjectURL(new Blob([\`
      let unpacked = []
      onmessage = async ({ data: { id, op, args } }) => {
        if (op === 'unpack') {
          const answer = await fetch(args[0], { headers: args[1] })
          const piece = args[2] ?? 32768
          const reader = answer.body.pipeThrough(new TransformStream({ transform(c, k) { for (let at = 0; at < c.length; at += piece) k.enqueue(c.subarray(at, at + piece)) } }))
            .pipeThrough(new DecompressionStream('gzip')).getReader()
          let n = 0
          unpacked = []
          for (;;) { const { done, value } = await reader.read(); if (done) break; n += value.length; unpacked.push(value) }
          postMessage({ id, value: n })
        } else if (op === 'pack') {
          const stream = new CompressionStream('gzip')
          const w = stream.writable.getWriter()
          const r = stream.readable.getReader()
          let n = 0
          const reading = (async () => { for (;;) { const { done, value } = await r.read(); if (done) return; n += value.length } })()
          for (const part of unpacked) for (let at = 0; at < part.length; at += 65536) { w.write(part.subarray(at, at + 65536)); if (w.desiredSize <= 0) await w.ready }
          await w.close(); await reading
          unpacked = []
          postMessage({ id, value: n })
        }
      }\`], { type: 'text/javascript' })))
    primitives.onmessage = answer
    return {
      async start() {
        backup = new Worker(${JSON.stringify(workerUrl)}, { type: 'module', name: 'quillory-backup' })
        await new Promise((resolve, reject) => {
          backup.onmessage = ({ data }) => { if (data?.ready) { backup.onmessage = answer; resolve() } else reject(new Error(String(data?.failed))) }
          backup.onerror = (e) => reject(new Error(e.message || 'the backup worker did not start'))
        })
        return true
      },
      step: (op, args) => call(backup, op, args).then((v) => v === undefined ? null : (typeof v === 'object' ? Object.keys(v ?? {}).length : v)),
      primitive: (op, args) => call(primitives, op, args),
    }
  })(); true`

// The engine's page with the bench's script, and the processes to charge:
// `web` the page's process(es), `page` its main thread, `workers` the
// prefix of its worker threads' names.
async function openWebKit(home) {
  const at = `127.0.0.1:${await freePort()}`
  const child = spawn(join(buildDir, 'quillory-testhost'), [], {
    env: { ...home.env, QUILLORY_TEST_INSPECTOR: '1', WEBKIT_INSPECTOR_HTTP_SERVER: at },
    stdio: ['ignore', 'ignore', 'inherit'],
  })
  const inspector = await connectInspector(at)
  await until(async () => (await inspector.evaluate('document.readyState === "complete"').catch(() => false)) || null, 60000, 'the page')
  const web = processTree(child.pid).filter((p) => p.name.startsWith('WebKitWebProces')).map((p) => p.pid)
    .sort((a, b) => cpuSeconds(b) - cpuSeconds(a)).slice(0, 1)
  return {
    origin: PAGE_ORIGIN, web, page: web[0], workers: 'WebCore: Worker',
    evaluate: (expression) => inspector.evaluate(expression),
    async close() {
      inspector.close()
      child.kill('SIGTERM')
      await new Promise((r) => (child.exitCode === null ? child.on('exit', r) : r()))
    },
  }
}

async function openChromium() {
  const { launchBrowser, serveDist } = await import('../tests/support/browser.js')
  const served = await serveDist()
  const browser = await launchBrowser()
  const page = browser.context.pages()[0] ?? (await browser.context.newPage())
  // any file of the build gives a page of its origin; the app itself is not needed
  await page.goto(`${served.origin}/assets/${readdirSync(join(root, 'dist', 'assets')).find((f) => f.endsWith('.css'))}`)
  const tree = processTree(process.pid).filter((p) => /^(chromium|chrome)/.test(p.name))
  // the renderer is the busiest of them once the page has its workers
  return {
    origin: served.origin, web: tree.map((p) => p.pid), page: null, workers: 'DedicatedWorker',
    evaluate: (expression) => page.evaluate(expression),
    async close() {
      await browser.close()
      await served.close()
    },
  }
}

async function measure(orders, engineName, rounds) {
  const home = freshHome('quillory-stages-bench-')
  let ledger
  try {
    engine = engineName === 'chromium' ? await openChromium() : await openWebKit(home)
    ledger = await startShopLedger(orders, { port: Number(new URL(ledgerOrigin()).port), allowOrigins: [engine.origin] })
    const token = (await ledger.api('/api/auth/login', { method: 'POST', body: ACCOUNT })).body.data.token
    const worker = '/assets/' + readdirSync(join(root, 'dist', 'assets')).find((f) => f.startsWith('backup-worker-'))
    await engine.evaluate(PAGE(worker))
    await engine.evaluate('window.__bench.start()')
    const web = engineName === 'chromium' ? processTree(process.pid).filter((p) => /^(chromium|chrome)/.test(p.name)).map((p) => p.pid) : engine.web
    const url = `${ledger.origin}/api/backup/bundle`
    const headers = { Authorization: `Bearer ${token}`, Accept: 'application/gzip, application/json;q=0.5' }
    const request = { url, init: { method: 'GET', headers }, conditional: false }
    const webCpu = () => web.reduce((n, p) => n + cpuSeconds(p), 0)
    const timed = async (kind, step, run) => {
      const before = { worker: threadSeconds(web, engine.workers), page: engine.page ? mainThreadSeconds(engine.page) : 0, web: webCpu(), service: cpuSeconds(ledger.pid) }
      const memory = sampleMemory(web)
      const t0 = performance.now()
      const value = await run()
      const wall = (performance.now() - t0) / 1000
      const peak = Math.max(...memory.stop().values())
      rows.push({
        orders, engine: engineName, kind, step, wall, peak, value,
        worker: threadSeconds(web, engine.workers) - before.worker,
        page: engine.page ? mainThreadSeconds(engine.page) - before.page : NaN,
        web: webCpu() - before.web,
        service: cpuSeconds(ledger.pid) - before.service,
      })
      const r = rows.at(-1)
      console.log(`${orders} ${engineName.padEnd(8)} ${kind.padEnd(9)} ${step.padEnd(13)} wall ${r.wall.toFixed(1)} s, CPU worker threads ${r.worker.toFixed(2)} s, page ${r.page.toFixed(2)} s, web ${r.web.toFixed(2)} s, service ${r.service.toFixed(2)} s, peak ${r.peak.toFixed(0)} MB`)
    }
    for (let round = 0; round < rounds; round++) {
      // (the service keeps the bundle it made for the revision: the first
      // fetch of a round pays for it, so the primitives go first)
      // PIECES=8192,32768: the packed bytes go into the unpacker in pieces of these sizes
      for (const piece of (process.env.PIECES || '32768').split(',').map(Number)) {
        await timed('primitive', `unpack ${piece >> 10}K`, () => engine.evaluate(`window.__bench.primitive('unpack', [${JSON.stringify(url)}, ${JSON.stringify(headers)}, ${piece}])`))
      }
      await timed('primitive', 'pack again', () => engine.evaluate(`window.__bench.primitive('pack', [])`))
      await timed('pass', 'fetchBundle', () => engine.evaluate(`window.__bench.step('fetchBundle', [${JSON.stringify(request)}, { packDump: true }])`))
      await timed('pass', 'buildWorkbook', () => engine.evaluate(`window.__bench.step('buildWorkbook', [])`))
      await timed('pass', 'release', () => engine.evaluate(`window.__bench.step('release', [])`))
      console.log(`  RSS of the page's processes after the round: ${web.reduce((n, p) => n + rssMb(p), 0).toFixed(0)} MB`)
      // a change, so that the service makes the bundle again
      await ledger.api('/api/settings', { method: 'PUT', token, body: { app_title: `建材账本 ${round}` } })
      await sleep(2000)
    }
  } finally {
    await engine?.close()
    await ledger?.stop()
    await rm(home.home, { recursive: true, force: true })
  }
  return rows
}

const ENGINES = (process.env.ENGINES || 'webkit,chromium').split(',')
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const all = []
for (const orders of SIZES) for (const engine of ENGINES) all.push(...(await measure(orders, engine, ROUNDS)))
console.log(`\nmedian of ${ROUNDS} round(s): CPU seconds of the worker threads, the page's thread (WebKit) and all the page's processes; wall seconds; peak RSS`)
for (const key of [...new Set(all.map((r) => `${r.orders}|${r.engine}|${r.kind}|${r.step}`))]) {
  const rs = all.filter((r) => `${r.orders}|${r.engine}|${r.kind}|${r.step}` === key)
  const [orders, engine, kind, name] = key.split('|')
  console.log(`  ${orders.padStart(6)} ${engine.padEnd(8)} ${kind.padEnd(9)} ${name.padEnd(13)} worker ${median(rs.map((r) => r.worker)).toFixed(2).padStart(6)}  page ${median(rs.map((r) => r.page)).toFixed(2).padStart(5)}  web ${median(rs.map((r) => r.web)).toFixed(2).padStart(6)}  wall ${median(rs.map((r) => r.wall)).toFixed(1).padStart(5)}  peak ${Math.max(...rs.map((r) => r.peak)).toFixed(0)} MB`)
}

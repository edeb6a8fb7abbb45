// The Excel restore of a five-year ledger's backup workbook, as the backup
// panel reads it, in the program's own engine (WebKitGTK: the test host
// through WebKitWebDriver) and in Chromium. Each run picks the workbook
// (this program's own backup of N orders, three lines each, 500 customers)
// and reads it up to what the confirmation shows and the request body:
//   worker    — the client's reader (the restore worker; the page gets the counts)
//   page      — the same reader on the page (where no worker starts)
//   old       — the reader of an earlier commit (OLD_READER, default the last
//               before the reader of one pass: the streamed reader with ExcelJS
//               behind it) on the page, then the JSON body
// and the SQL restore of the same ledger's dump (KINDS=sql,sql-page):
//   sql       — the client's reader (the restore worker; the page gets the version lines)
//   sql-page  — the same steps on the page, as the page read the dump before
// and files no spreadsheet writes (FILES=rows,bomb,bomb-lying,bomb-cell, see
// restore-files.mjs: 1,048,576 rows, and zip bombs of 1.6 GB in 1.6 MB),
// read by the worker and the page, and by the old reader where that ends
// (it holds a bomb's part whole: gigabytes, on a machine others share).
// Each is timed from the pick to what the confirmation shows (or the
// refusal), with a heartbeat on the page for its longest stall, and the
// engine's web processes' CPU seconds and peak memory. The kinds run
// interleaved, each on a fresh page, and the ratios to the old reader are
// printed. Last, the worker sends the restore request to the ledger
// service, end to end, the page watched as before: its body in pieces as
// the client sends it, and whole as the baseline, interleaved; for the
// dump, the worker's request against the page's own (its body whole, as
// the page sent it before).
// Usage: bench/restore [rounds]   (SIZES=10000,100000 ENGINES=webkit,chromium KINDS=worker,page,old,sql,sql-page FILES=rows,bomb,bomb-lying,bomb-cell)
// Goal: no page stall over 50 ms while a 100,000-order workbook or dump is
// read, in both engines; every crafted file refused or read in bounded time
// and memory, with the reader's own message.
import http from 'node:http'
import { readFileSync, readdirSync } from 'node:fs'
import { rm } from 'node:fs/promises'
import { join } from 'node:path'
import { bundleParts } from './workbook-data.mjs'
import { CRAFTED, craftedFile } from './restore-files.mjs'
import { OLD_READER_COMMIT, oldReader } from './old-reader.mjs'
import { cpuSeconds, processTree, sampleMemory } from './process-figures.mjs'
import { freshHome, sleep, until } from '../tests/support/desktop.js'
import { DIST, ROOT, launchBrowser, serveDist, startLedger } from '../tests/support/browser.js'
import { freePort, startHost } from '../tests/support/webdriver-host.js'

const ROUNDS = Number(process.argv[2]) || 1
const SIZES = (process.env.SIZES || '10000,100000').split(',').map(Number)
const ENGINES = (process.env.ENGINES || 'webkit,chromium').split(',')
const KINDS = (process.env.KINDS || 'worker,page,old').split(',')
const FILES = (process.env.FILES ?? 'rows,bomb,bomb-lying,bomb-cell').split(',').filter(Boolean)
const PAGE_ORIGIN = 'quillory://localhost'
const RUN_TIMEOUT_MS = 20 * 60 * 1000
const SENDS = 2 // restore requests of each kind, end to end

const asset = (stem) => '/assets/' + readdirSync(join(DIST, 'assets')).find((f) => f.startsWith(`${stem}-`))
const { createExcelBackup } = await import(join(ROOT, 'client/backup/excel-backup.js'))

// ---- the workbooks, served to the page as a picked file would be read,
// and the old reader's modules
const workbooks = new Map() // and the dumps
const oldDir = KINDS.includes('old') ? await oldReader() : null
const files = http.createServer((req, res) => {
  let bytes = workbooks.get(req.url)
  let type = 'application/octet-stream'
  if (!bytes && oldDir && req.url.startsWith('/old/') && /^[\w.-]+\.js$/.test(req.url.slice(5))) {
    try { bytes = readFileSync(join(oldDir, req.url.slice(5))) } catch { /* not there */ }
    type = 'text/javascript'
  }
  if (!bytes) return res.writeHead(404, { 'Access-Control-Allow-Origin': '*' }).end()
  res.writeHead(200, { 'Content-Type': type, 'Content-Length': bytes.length, 'Access-Control-Allow-Origin': '*' })
  res.end(bytes)
})
await new Promise((resolve) => files.listen(0, '127.0.0.1', resolve))
const filesOrigin = `http://127.0.0.1:${files.address().port}`

const site = await serveDist()
const ledger = await startLedger({ port: await freePort(), allowOrigins: [PAGE_ORIGIN, site.origin] })
const cleanup = [() => site.close(), () => ledger.stop(), () => new Promise((resolve) => files.close(resolve))]
const token = (await ledger.api('/api/auth/register', { method: 'POST', body: { username: 'owner', password: 'bench-pass-1' } })).body.data.token

// The service's own dump of the workbook's ledger: the workbook restored
// into it as the client would send it, then the SQL export.
async function serviceDump(workbook) {
  const { parseExcelBackup } = await import(join(ROOT, 'client/backup/excel-restore.js'))
  const products = (await ledger.api('/api/products', { token })).body.data
  const body = JSON.stringify(await parseExcelBackup(workbook, products))
  const headers = { Authorization: `Bearer ${token}` }
  const restored = await fetch(`${ledger.origin}/api/restore/excel`, { method: 'POST', headers: { ...headers, 'Content-Type': 'application/json' }, body })
  if (!restored.ok) throw new Error(`the service refused the workbook: ${(await restored.text()).slice(0, 200)}`)
  const dump = await fetch(`${ledger.origin}/api/export/sql`, { headers })
  if (!dump.ok) throw new Error(`no dump: ${dump.status}`)
  return Buffer.from(await dump.arrayBuffer())
}

// ---- in the page ------------------------------------------------------------
// One run, started and left to finish on its own (a read of minutes outlasts
// any script timeout); `window.__run` says how it went. The heartbeat is a
// timer every 4 ms and the longest gap between two of its ticks.
const START = `
  const [kind, workbookUrl, ledgerOrigin, token, runnerUrl, stepsUrl, oldUrl] = arguments
  const run = (window.__run = { done: false })
  ;(async () => {
    const headers = { Authorization: 'Bearer ' + token }
    const products = (await (await fetch(ledgerOrigin + '/api/products', { headers })).json()).data
    const file = new File([await (await fetch(workbookUrl)).blob()], 'backup.xlsx')
    const beat = { last: performance.now(), stall: 0, gaps: [] }
    let ticking = true
    ;(function tick() {
      const now = performance.now()
      if (now - beat.last > 40 && beat.stall !== undefined) beat.gaps.push([Math.round(beat.last - started), Math.round(now - beat.last)])
      beat.stall = Math.max(beat.stall, now - beat.last)
      beat.last = now
      if (ticking) setTimeout(tick, 4)
    })()
    let started = performance.now()
    await new Promise((r) => setTimeout(r, 200))
    beat.stall = 0
    beat.gaps = []
    started = performance.now()
    let answer
    let refused
    try {
    if (kind === 'worker') answer = await (await import(runnerUrl)).readRestoreFile(file, products)
    else if (kind === 'sql') answer = await (await import(runnerUrl)).readSqlRestoreFile(file)
    else if (kind === 'sql-page') {
      const { readPicked, sendRestore } = await import(stepsUrl)
      const { dump, body } = await readPicked.dump({ file })
      answer = { dump, send: (request) => sendRestore(request, body, { piece: 0 }) }
    } else if (kind === 'old') {
      const bytes = new Uint8Array(await file.arrayBuffer())
      const payload = await (await import(oldUrl)).parseExcelBackup(bytes, products)
      const items = payload.orders.reduce((n, o) => n + o.items.length, 0)
      answer = { counts: { customers: payload.customers.length, orders: payload.orders.length, items }, body: new TextEncoder().encode(JSON.stringify(payload)) }
    } else {
      answer = await (await import(stepsUrl)).readRestore(new Uint8Array(await file.arrayBuffer()), products)
    }
    } catch (e) {
      // A refusal is an answer too: the time until it, and its text.
      refused = String(e?.message ?? e) || '(no text)'
      answer = {}
    }
    const ms = performance.now() - started
    await new Promise((r) => setTimeout(r, 50))
    ticking = false
    window.__restore = answer
    Object.assign(run, { done: true, ms, stall: beat.stall, gaps: beat.gaps, counts: answer.counts, dump: answer.dump, error: refused })
  })().catch((e) => Object.assign(run, { done: true, error: String(e?.message ?? e) }))
  return true`

// The restore request, as the page's request helper builds it, sent by the
// worker that read the workbook (`whole`: its body in one piece); the
// heartbeat again.
const SEND = `
  const [ledgerOrigin, token, whole, path] = arguments
  const run = (window.__run = { done: false })
  const beat = { last: performance.now(), stall: 0 }
  ;(function tick() {
    const now = performance.now()
    beat.stall = Math.max(beat.stall, now - beat.last)
    beat.last = now
    if (!run.done) setTimeout(tick, 4)
  })()
  const started = performance.now()
  const request = {
    url: ledgerOrigin + path,
    init: { method: 'POST', headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token }, body: '' },
    conditional: false,
  }
  window.__restore.send(request, whole ? { piece: 0 } : undefined)
    .then((answer) => Object.assign(run, { done: true, status: 200, answer, ms: performance.now() - started, stall: beat.stall }))
    .catch((e) => Object.assign(run, { done: true, error: String(e?.message ?? e) }))
  return true`

// ---- the two engines ----------------------------------------------------------
async function webkitEngine() {
  const home = freshHome('quillory-bench-')
  let host = await startHost({ env: home.env })
  return {
    name: 'WebKitGTK (test host)',
    webkit: true,
    base: PAGE_ORIGIN,
    eval: (body, ...args) => host.eval(body, ...args),
    open: () => host.navigate(`${PAGE_ORIGIN}/index.html`),
    // A web process lost to a read is replaced with the program.
    restart: async () => {
      await host.stop()
      host = await startHost({ env: home.env })
    },
    close: async () => {
      await host.stop()
      await rm(home.home, { recursive: true, force: true })
    },
  }
}

async function chromiumEngine() {
  const browser = await launchBrowser()
  let page = await browser.context.newPage()
  return {
    name: `Chromium ${browser.context.browser()?.version() ?? ''}`.trim(),
    base: site.origin,
    eval: (body, ...args) => page.evaluate(([b, a]) => new Function(b).apply(null, a), [body, args]),
    open: () => page.goto(`${site.origin}/`),
    restart: async () => {
      await page.close().catch(() => {})
      page = await browser.context.newPage()
    },
    close: () => browser.close(),
  }
}

async function waitForRun(engine) {
  const started = performance.now()
  for (;;) {
    const run = await engine.eval('return window.__run')
    if (run?.done) return run
    if (performance.now() - started > RUN_TIMEOUT_MS) return { error: 'no answer in time' }
    await sleep(250)
  }
}

// The engine's processes that read: its web processes (or Chromium's).
const readers = (engine) => processTree(process.pid).filter((p) => (engine.webkit ? p.name.startsWith('WebKitWebProces') : p.name.startsWith('chrom'))).map((p) => p.pid)

// A read of the file `name` ("<orders>" or a crafted file's name), with the
// CPU seconds and peak memory of the engine's processes while it ran.
async function read(engine, kind, name) {
  try {
    await engine.open()
    await until(() => engine.eval('return document.readyState === "complete"'), 30000, 'the page')
    await sleep(1500)
    const pids = readers(engine)
    const cpu0 = pids.reduce((n, p) => n + cpuSeconds(p), 0)
    const memory = sampleMemory(pids)
    const base = Math.max(...pids.map((p) => memory.stop().get(p) ?? 0))
    const sampling = sampleMemory(pids)
    await engine.eval(START, kind, `${filesOrigin}/${name}.${kind.startsWith('sql') ? 'sql' : 'xlsx'}`, ledger.origin, token, engine.base + asset('restore-runner'), engine.base + asset('excel-restore'), `${filesOrigin}/old/excel-restore.js`)
    const run = await waitForRun(engine)
    const peaks = sampling.stop()
    return { ...run, cpu: pids.reduce((n, p) => n + cpuSeconds(p), 0) - cpu0, peakMb: Math.max(...pids.map((p) => peaks.get(p) ?? 0)), baseMb: base }
  } catch (err) {
    await engine.restart()
    return { error: String(err?.message ?? err).split('\n')[0] }
  }
}

const figures = (run) => (run.cpu === undefined ? '' : `, ${run.cpu.toFixed(1)} CPU-s, peak ${Math.round(run.peakMb)} MB (${Math.round(run.baseMb)} before)`)
const fmt = (run) => (run.error && run.ms === undefined ? `failed: ${run.error}` : `${run.error ? `refused (${run.error}) in ` : ''}${(run.ms / 1000).toFixed(2)} s, longest stall ${Math.round(run.stall)} ms${figures(run)}`)
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const sendText = (run) => run.error ?? `${run.status} ${JSON.stringify(run.answer?.data ?? run.answer)} in ${(run.ms / 1000).toFixed(1)} s, longest page stall ${Math.round(run.stall)} ms`

// ---- the run ----------------------------------------------------------------
const results = []
const crafted = []
try {
  for (const orders of SIZES) {
    const t = performance.now()
    const parts = bundleParts(orders)
    const bundle = JSON.parse(Buffer.concat([parts.head('bench'), ...parts.rest]).toString())
    const bytes = await createExcelBackup(bundle)
    workbooks.set(`/${orders}.xlsx`, Buffer.from(bytes))
    if (KINDS.some((k) => k.startsWith('sql'))) {
      const dump = await serviceDump(bytes)
      workbooks.set(`/${orders}.sql`, dump)
      console.log(`the service's dump of that ledger: ${(dump.length / 1e6).toFixed(0)} MB`)
    }
    console.log(`workbook of ${orders} orders: ${(bytes.length / 1e6).toFixed(1)} MB, made in ${((performance.now() - t) / 1000).toFixed(0)} s`)
    for (const kind of ENGINES) {
      const engine = kind === 'webkit' ? await webkitEngine() : await chromiumEngine()
      try {
        const runs = Object.fromEntries(KINDS.map((k) => [k, []]))
        for (let round = 0; round < ROUNDS; round++) {
          for (const k of KINDS) {
            const run = await read(engine, k, orders)
            runs[k].push(run)
            console.log(`  ${engine.name}, ${orders} orders, ${k}: ${fmt(run)}${run.counts ? ` (${run.counts.orders} orders, ${run.counts.items} lines, ${run.counts.customers} customers)` : ''}${run.dump ? ` (schema ${run.dump.schema}, revision ${run.dump.revision.slice(0, 12)})` : ''}`)
            if (process.env.BENCH_DEBUG && run.gaps) console.log('    stalls over 40 ms [at ms, length]:', JSON.stringify(run.gaps.slice(0, 20)))
          }
        }
        // End to end: the worker's body through the service's restore.
        let restore = null
        if (orders === Math.max(...SIZES) && KINDS.includes('worker')) {
          // On a fresh program or browser page: the old reader's heap may outlive its page.
          await engine.restart()
          const run = await read(engine, 'worker', orders)
          if (run.error) console.log(`  ${engine.name}, ${orders} orders, restore request: not sent, the read ${fmt(run)}`)
          else {
            restore = { pieces: [], whole: [] }
            for (let i = 0; i < 2 * SENDS; i++) {
              const whole = i % 2 === 1
              await engine.eval(SEND, ledger.origin, token, whole, '/api/restore/excel')
              const sent = await waitForRun(engine)
              restore[whole ? 'whole' : 'pieces'].push(sent)
              console.log(`  ${engine.name}, ${orders} orders, restore request, body ${whole ? 'whole' : 'in pieces'}: ${sendText(sent)}`)
            }
          }
        }
        // The dump's restore, the worker's request against the page's.
        let sqlRestore = null
        if (orders === Math.max(...SIZES) && KINDS.includes('sql') && KINDS.includes('sql-page')) {
          sqlRestore = { sql: [], 'sql-page': [] }
          for (let i = 0; i < 2 * SENDS; i++) {
            const kind = i % 2 === 0 ? 'sql' : 'sql-page'
            await engine.restart()
            const run = await read(engine, kind, orders)
            if (run.error) {
              console.log(`  ${engine.name}, ${orders} orders, ${kind} restore request: not sent, the read ${fmt(run)}`)
              continue
            }
            await engine.eval(SEND, ledger.origin, token, false, '/api/restore/sql')
            const sent = await waitForRun(engine)
            sqlRestore[kind].push(sent)
            console.log(`  ${engine.name}, ${orders} orders, ${kind} restore request: ${sendText(sent)}`)
          }
        }
        results.push({ orders, engine: engine.name, runs, restore, sqlRestore })
      } finally {
        await engine.close()
      }
    }
  }
  // Files no spreadsheet writes: read by the worker and the page, and by the
  // old reader where that ends.
  for (const name of FILES) {
    const bytes = await craftedFile(name)
    workbooks.set(`/${name}.xlsx`, bytes)
    console.log(`${name}: ${CRAFTED[name].what}, ${(bytes.length / 1e6).toFixed(1)} MB`)
    const kinds = KINDS.filter((k) => (k === 'old' ? CRAFTED[name].old : k === 'worker' || k === 'page'))
    for (const kind of ENGINES) {
      const engine = kind === 'webkit' ? await webkitEngine() : await chromiumEngine()
      try {
        const runs = Object.fromEntries(kinds.map((k) => [k, []]))
        for (let round = 0; round < ROUNDS; round++) {
          for (const k of kinds) {
            const run = await read(engine, k, name)
            runs[k].push(run)
            console.log(`  ${engine.name}, ${name}, ${k}: ${fmt(run)}${run.counts ? ` (${run.counts.orders} orders)` : ''}`)
          }
        }
        crafted.push({ name, engine: engine.name, runs })
      } finally {
        await engine.close()
      }
    }
  }
} finally {
  for (const step of cleanup.reverse()) await step().catch(() => {})
}

// The engine's CPU seconds (median) and peak memory (highest) over the runs.
const resources = (runs) => (runs.some((r) => r.cpu !== undefined)
  ? `${median(runs.map((r) => r.cpu)).toFixed(1).padStart(5)} CPU-s  peak ${String(Math.round(Math.max(...runs.map((r) => r.peakMb)))).padStart(5)} MB`
  : '')

console.log(`\nrestore read (medians; ratio = time / old page reader's (${OLD_READER_COMMIT}), for a dump / the page's; goal: longest page stall ≤ 50 ms at 100,000 orders)`)
for (const { orders, engine, runs, restore, sqlRestore } of results) {
  // A dump's read beside the same steps on the page, a workbook's beside the old reader.
  const baseMs = (kind) => {
    const ok = runs[kind]?.filter((r) => !r.error) ?? []
    return ok.length ? median(ok.map((r) => r.ms)) : null
  }
  for (const [kind, list] of Object.entries(runs)) {
    const baseKind = kind.startsWith('sql') ? 'sql-page' : 'old'
    const oldMs = baseMs(baseKind)
    const ok = list.filter((r) => !r.error)
    if (!ok.length) {
      console.log(`${engine.padEnd(28)} ${String(orders).padStart(6)}  ${kind.padEnd(8)} failed: ${list[0]?.error}`)
      continue
    }
    const ms = median(ok.map((r) => r.ms))
    const stall = median(ok.map((r) => r.stall))
    const ratio = oldMs ? `${(ms / oldMs).toFixed(3)}× ${baseKind}` : runs[baseKind] ? `${baseKind} failed` : ''
    const goal = orders >= 100000 && (kind === 'worker' || kind === 'sql') ? (stall <= 50 ? '  goal met' : '  GOAL MISSED') : ''
    console.log(`${engine.padEnd(28)} ${String(orders).padStart(6)}  ${kind.padEnd(8)} ${(ms / 1000).toFixed(2).padStart(7)} s  stall ${String(Math.round(stall)).padStart(6)} ms  ${resources(ok)}  ${ratio}${goal}`)
  }
  if (sqlRestore) {
    const dumpSent = Object.fromEntries(Object.entries(sqlRestore).map(([kind, list]) => [kind, list.filter((r) => !r.error)]))
    const dumpStall = (kind) => median(dumpSent[kind].map((r) => r.stall))
    for (const [kind, ok] of Object.entries(dumpSent)) {
      if (!ok.length) continue
      const ratio = kind === 'sql' && dumpSent['sql-page'].length ? `  stall ${(dumpStall('sql') / dumpStall('sql-page')).toFixed(2)}× page` : ''
      console.log(`${engine.padEnd(28)} ${String(orders).padStart(6)}  ${kind} restore request ${(median(ok.map((r) => r.ms)) / 1000).toFixed(1)} s  stall ${String(Math.round(dumpStall(kind))).padStart(4)} ms${ratio}`)
    }
  }
  if (!restore) continue
  const sent = Object.fromEntries(Object.entries(restore).map(([kind, list]) => [kind, list.filter((r) => !r.error)]))
  const stall = (kind) => median(sent[kind].map((r) => r.stall))
  for (const [kind, ok] of Object.entries(sent)) {
    if (!ok.length) {
      console.log(`${engine.padEnd(28)} ${String(orders).padStart(6)}  restore, body ${kind}: failed: ${restore[kind][0]?.error}`)
      continue
    }
    const ratio = kind === 'pieces' && sent.whole.length ? `  stall ${(stall('pieces') / stall('whole')).toFixed(2)}× whole` : ''
    console.log(`${engine.padEnd(28)} ${String(orders).padStart(6)}  restore, body ${kind.padEnd(6)} ${(median(ok.map((r) => r.ms)) / 1000).toFixed(1)} s  stall ${String(Math.round(stall(kind))).padStart(4)} ms${ratio}`)
  }
}

if (crafted.length) console.log('\nfiles no spreadsheet writes (time to the answer: min / median / max; the engine\'s CPU and peak memory; the answer)')
for (const { name, engine, runs } of crafted) {
  const oldMs = runs.old?.length && runs.old.every((r) => r.ms !== undefined) ? median(runs.old.map((r) => r.ms)) : null
  for (const [kind, list] of Object.entries(runs)) {
    const timed = list.filter((r) => r.ms !== undefined)
    if (!timed.length) {
      console.log(`${engine.padEnd(28)} ${name.padEnd(10)} ${kind.padEnd(6)} failed: ${list[0]?.error}`)
      continue
    }
    const ms = timed.map((r) => r.ms).sort((a, b) => a - b)
    const span = `${(ms[0] / 1000).toFixed(2)} / ${(median(ms) / 1000).toFixed(2)} / ${(ms.at(-1) / 1000).toFixed(2)} s`
    const ratio = oldMs && kind !== 'old' ? `  ${(median(ms) / oldMs).toFixed(3)}× old` : ''
    const said = timed[0].error ? `refused: ${timed[0].error}` : `read: ${timed[0].counts?.orders} orders`
    console.log(`${engine.padEnd(28)} ${name.padEnd(10)} ${kind.padEnd(6)} ${span}  stall ${String(Math.round(median(timed.map((r) => r.stall)))).padStart(5)} ms  ${resources(timed)}${ratio}  ${said}`)
  }
}

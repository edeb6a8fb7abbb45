// The automatic backup pass of the program in its own engine (WebKitGTK: the
// test host through WebKitWebDriver), against the stand-in service filled
// with a shop's ledger (bench/shop-ledger.mjs: every sale kind, 500
// customers, five years), beside its floor: the service's own Excel export
// of everything plus its SQL export, written to disk. Each round, after a
// change to the ledger (a settings write, as any write), first the floor,
// then the pass the change starts (timed from the write until the new pair
// is on disk), interleaved. Printed for each: wall time; CPU seconds of the
// web process, the network process, the host and the service; the web
// process's peak resident memory; for the pass the longest stall of a 4 ms
// heartbeat on the page, and how many pairs the one change wrote. The floor
// runs on a second service with a copy of the same ledger, which no page
// watches, so that its changes start no pass. After all
// rounds, the web process's memory against the first round (a leak shows).
// Usage: bench/workbook [rounds]   (SIZES=1000,100000; HOSTS=a,b: test host
// binaries to compare, a pass of each in every round)
// Goals at 100,000 orders: the pass's CPU at most 3x the floor's, the web
// process below 600 MB, no stall over 50 ms, one pair per change.
import { execFileSync, spawn } from 'node:child_process'
import { createWriteStream, existsSync, readdirSync } from 'node:fs'
import { mkdtemp, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { Readable } from 'node:stream'
import { pipeline } from 'node:stream/promises'
import { freshHome, ledgerOrigin, sleep, until } from '../tests/support/desktop.js'
import { startHost } from '../tests/support/webdriver-host.js'
import { WebKitPage } from '../tests/support/webkit-page.js'
import { ACCOUNT, startShopLedger } from './shop-ledger.mjs'
import { cpuSeconds, processTree, sampleMemory } from './process-figures.mjs'

const ROUNDS = Number(process.argv[2]) || 3
const SIZES = (process.env.SIZES || '1000,100000').split(',').map(Number)
const PAGE_ORIGIN = 'quillory://localhost'
const PASS_MS = 30 * 60 * 1000

const HEARTBEAT = `if (!window.__beat) {
  const beat = (window.__beat = { last: performance.now(), stall: 0 })
  ;(function tick() { const now = performance.now(); beat.stall = Math.max(beat.stall, now - beat.last); beat.last = now; setTimeout(tick, 4) })()
} window.__beat.stall = 0; window.__beat.last = performance.now(); return true`

function pairsIn(dir) {
  const names = existsSync(dir) ? readdirSync(dir) : []
  return { pairs: new Set(names.filter((n) => n.endsWith('.xlsx'))), writing: names.some((n) => n.startsWith('.tmp')) }
}

async function download(ledger, token, path, file) {
  const answer = await fetch(`${ledger.origin}${path}`, { headers: { Authorization: `Bearer ${token}` } })
  if (!answer.ok) throw new Error(`${path}: ${answer.status}`)
  await pipeline(Readable.fromWeb(answer.body), createWriteStream(file))
}

const HOSTS = (process.env.HOSTS || 'quillory-testhost').split(',')

async function measure(orders, program, rounds) {
  const ledger = await startShopLedger(orders, { port: Number(new URL(ledgerOrigin()).port), allowOrigins: [PAGE_ORIGIN] })
  const floorLedger = await startShopLedger(orders, { port: 0 })
  const home = freshHome('quillory-workbook-bench-')
  const scratch = await mkdtemp(join(tmpdir(), 'quillory-floor-'))
  const backups = join(home.home, 'Documents', 'Quillory', 'backups')
  // BENCH_PERF: the engine's compiled code described for perf inject --jit.
  const env = process.env.BENCH_PERF ? { ...home.env, JSC_useJITDump: '1', JSC_jitDumpDirectory: process.env.BENCH_PERF } : home.env
  const host = await startHost({ env, program })
  const rows = []
  try {
    const page = new WebKitPage(host)
    const token = (await ledger.api('/api/auth/login', { method: 'POST', body: ACCOUNT })).body.data.token
    const floorToken = (await floorLedger.api('/api/auth/login', { method: 'POST', body: ACCOUNT })).body.data.token
    const serviceCpu = () => cpuSeconds(ledger.pid)
    const hostPid = Number(execFileSync('pgrep', ['-n', '-f', program.startsWith('/') ? program : 'build/quillory-testhost'], { encoding: 'utf8' }).trim())
    const engine = () => {
      const tree = processTree(hostPid)
      return { web: tree.filter((p) => p.name.startsWith('WebKitWebProces')).map((p) => p.pid), net: tree.filter((p) => p.name.startsWith('WebKitNetworkPr')).map((p) => p.pid) }
    }
    const sum = (pids) => pids.reduce((n, p) => n + cpuSeconds(p), 0)
    let writes = 0
    const write = (to = ledger, t = token) => to.api('/api/settings', { method: 'PUT', token: t, body: { app_title: `建材账本 ${++writes}` } })

    await page.setViewportSize({ width: 1440, height: 920 })
    await page.locator('.login-gate, .app-main').first().waitFor({ timeout: 60000 })
    await page.evaluate((t) => { localStorage.clear(); localStorage.setItem('quillory-auth-token', t) }, token)
    const startSeen = pairsIn(backups).pairs
    await page.reload()
    await page.locator('.app-main').waitFor({ timeout: 60000 })
    // The start's own pass, first.
    await until(() => { const b = pairsIn(backups); return b.pairs.size > startSeen.size && !b.writing }, PASS_MS, 'the start\'s pair')
    await sleep(2000)

    for (let round = 0; round < rounds; round++) {
      // The floor: the service's two exports of the changed ledger, to disk.
      await write(floorLedger, floorToken)
      let cpu0 = cpuSeconds(floorLedger.pid)
      let t0 = performance.now()
      await download(floorLedger, floorToken, '/api/export/excel?scope=all', join(scratch, 'all.xlsx'))
      await download(floorLedger, floorToken, '/api/export/sql', join(scratch, 'all.sql'))
      rows.push({ orders, binary: program, kind: 'floor', wall: (performance.now() - t0) / 1000, service: cpuSeconds(floorLedger.pid) - cpu0, web: 0, net: 0, host: 0 })
      await sleep(1000)

      const { web, net } = engine()
      const before = { service: serviceCpu(), web: sum(web), net: sum(net), host: cpuSeconds(hostPid) }
      const seen = pairsIn(backups).pairs
      await host.eval(HEARTBEAT)
      const memory = sampleMemory(web)
      // BENCH_PERF=dir: a CPU profile of the program's processes (perf) for each pass.
      const perf = process.env.BENCH_PERF ? spawn('perf', ['record', '-k', 'mono', '-F', '499', '-g', '-o', join(process.env.BENCH_PERF, `pass-${orders}-${round + 1}.data`), '-p', [...web, ...net, hostPid].join(',')], { stdio: 'ignore' }) : null
      t0 = performance.now()
      await write()
      await until(() => { const b = pairsIn(backups); return [...b.pairs].some((n) => !seen.has(n)) && !b.writing }, PASS_MS, 'the pass\'s pair')
      const wall = (performance.now() - t0) / 1000
      if (perf) {
        perf.kill('SIGINT')
        await new Promise((r) => perf.on('exit', r))
      }
      const after = { service: serviceCpu(), web: sum(web), net: sum(net), host: cpuSeconds(hostPid) }
      // A second pass for the same change would show within a few seconds.
      await sleep(4000)
      const peaks = memory.stop()
      const stall = await host.eval('return window.__beat.stall')
      const added = [...pairsIn(backups).pairs].filter((n) => !seen.has(n)).length
      rows.push({
        orders, binary: program, kind: 'pass', wall, stall, pairs: added,
        service: after.service - before.service, web: after.web - before.web, net: after.net - before.net, host: after.host - before.host,
        peak: Math.max(...peaks.values()),
      })
      const r = rows.at(-1)
      const f = rows.at(-2)
      console.log(`${orders} ${HOSTS.length > 1 ? program + ' ' : ''}round ${round + 1}: floor ${f.wall.toFixed(1)} s, ${f.service.toFixed(1)} CPU-s | pass ${r.wall.toFixed(1)} s, CPU web ${r.web.toFixed(1)} + net ${r.net.toFixed(1)} + host ${r.host.toFixed(1)} + service ${r.service.toFixed(1)} s, web peak ${r.peak.toFixed(0)} MB, stall ${r.stall.toFixed(0)} ms, ${r.pairs} pair(s)`)
    }
  } finally {
    await host.stop()
    await ledger.stop()
    await floorLedger.stop()
    await rm(home.home, { recursive: true, force: true })
    await rm(scratch, { recursive: true, force: true })
  }
  return rows
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const all = []
for (const orders of SIZES) {
  // Hosts alternate round by round, so that each meets the same machine.
  if (HOSTS.length === 1) all.push(...(await measure(orders, HOSTS[0], ROUNDS)))
  else for (let round = 0; round < ROUNDS; round++) for (const program of HOSTS) all.push(...(await measure(orders, program, 1)))
}
if (HOSTS.length > 1) {
  console.log('\npass CPU (web + net + host + service) by host, median (min-max):')
  for (const orders of SIZES) for (const program of HOSTS) {
    const xs = all.filter((r) => r.orders === orders && r.binary === program && r.kind === 'pass').map((r) => r.web + r.net + r.host + r.service)
    const web = all.filter((r) => r.orders === orders && r.binary === program && r.kind === 'pass').map((r) => r.web)
    const sorted = [...xs].sort((a, b) => a - b)
    console.log(`  ${orders} ${program}: ${sorted[Math.floor(sorted.length / 2)]?.toFixed(1)} (${sorted[0]?.toFixed(1)}-${sorted.at(-1)?.toFixed(1)}) s, web ${[...web].sort((a, b) => a - b)[Math.floor(web.length / 2)]?.toFixed(1)} s`)
  }
}

console.log(`\nmedian (min-max) of ${ROUNDS} round(s); CPU in seconds, memory in MB`)
console.log(['orders'.padStart(7), 'kind '.padEnd(6), 'wall'.padStart(15), 'CPU all'.padStart(15), 'web'.padStart(7), 'net'.padStart(6), 'host'.padStart(6), 'service'.padStart(8), 'web peak'.padStart(9), 'stall'.padStart(8), 'pairs'].join(' '))
for (const orders of SIZES) {
  for (const kind of ['floor', 'pass']) {
    const rs = all.filter((r) => r.orders === orders && r.kind === kind)
    if (!rs.length) continue
    const total = rs.map((r) => r.web + r.net + r.host + r.service)
    const spread = (xs, d = 1) => `${median(xs).toFixed(d)} (${Math.min(...xs).toFixed(d)}-${Math.max(...xs).toFixed(d)})`
    console.log([String(orders).padStart(7), kind.padEnd(6), spread(rs.map((r) => r.wall)).padStart(15), spread(total).padStart(15),
      median(rs.map((r) => r.web)).toFixed(1).padStart(7), median(rs.map((r) => r.net)).toFixed(1).padStart(6), median(rs.map((r) => r.host)).toFixed(1).padStart(6),
      median(rs.map((r) => r.service)).toFixed(1).padStart(8), kind === 'pass' ? Math.max(...rs.map((r) => r.peak)).toFixed(0).padStart(9) : '–'.padStart(9),
      kind === 'pass' ? `${Math.max(...rs.map((r) => r.stall)).toFixed(0)} ms`.padStart(8) : '–'.padStart(8), kind === 'pass' ? rs.map((r) => r.pairs).join(',') : '–'].join(' '))
  }
  const floor = all.filter((r) => r.orders === orders && r.kind === 'floor').map((r) => r.web + r.net + r.host + r.service)
  const pass = all.filter((r) => r.orders === orders && r.kind === 'pass')
  if (floor.length && pass.length) {
    const ratio = median(pass.map((r) => r.web + r.net + r.host + r.service)) / median(floor)
    const peaks = pass.map((r) => r.peak)
    console.log(`${orders}: pass / floor CPU ${ratio.toFixed(1)}x (goal <= 3x), wall ${(median(pass.map((r) => r.wall)) / median(all.filter((r) => r.orders === orders && r.kind === 'floor').map((r) => r.wall))).toFixed(1)}x; web peak last round / first ${(peaks.at(-1) / peaks[0]).toFixed(2)}x`)
  }
}

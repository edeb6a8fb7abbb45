// Start-up of the program against two bare WebKitGTK windows
// (bench/baseline_window.cpp): one on a trivial page, the least any such
// window costs, and one on the same web build read from disk, which shows
// what the program adds around the engine running the same client. Runs of
// the three alternate, RUNS of each (at least 7); prints the median and the
// spread of each figure. Asserts nothing.
//
// Figures, from the start of the process:
// - window mapped: its window is visible on the display;
// - page ready: the page's first request to the ledger origin, its ready
//   signal. The client makes it from its mounted hook (the start-up check),
//   the trivial page from its only script.
import { execFileSync } from 'node:child_process'
import { copyFileSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs'
import http from 'node:http'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { startProgram, freshHome, waitForWindow, buildDir, root, ledgerOrigin, sleep, until } from '../tests/support/desktop.js'

const runs = Math.max(7, Number(process.env.RUNS || 7))
const origin = new URL(ledgerOrigin())
let marks = []
const server = http.createServer((req, res) => {
  marks.push({ url: req.url, at: performance.now() })
  res.setHeader('Access-Control-Allow-Origin', '*')
  res.setHeader('Access-Control-Allow-Headers', 'Authorization, Content-Type')
  res.setHeader('Content-Type', 'application/json')
  res.statusCode = req.url.startsWith('/client/') ? 404 : 401
  res.end('{"error":"benchmark"}')
})
await new Promise((r) => server.listen(Number(origin.port), origin.hostname, r))

// The baselines' pages through a plain local server (the build's absolute
// /assets/ paths do not resolve under file://).
const trivialPage = `<!doctype html><meta charset="utf-8"><title>Baseline</title><p>Quillory</p>
<script>fetch(${JSON.stringify(origin.origin + '/api/ready')}).catch(() => {})</script>`
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' }
const files = http.createServer((req, res) => {
  const path = new URL(req.url, 'http://x').pathname
  if (path === '/trivial.html') {
    res.setHeader('Content-Type', 'text/html')
    res.end(trivialPage)
    return
  }
  try {
    const body = readFileSync(join(root, 'dist', path === '/' ? 'index.html' : path))
    res.setHeader('Content-Type', types[path.slice(path.lastIndexOf('.'))] || 'text/html')
    res.end(body)
  } catch {
    res.statusCode = 404
    res.end()
  }
})
await new Promise((r) => files.listen(0, '127.0.0.1', r))
const pages = `http://127.0.0.1:${files.address().port}`

function tree(pid) {
  const parents = new Map()
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8')
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]))
    } catch { /* gone */ }
  }
  const all = [pid]
  for (let i = 0; i < all.length; i++) for (const [child, parent] of parents) if (parent === all[i]) all.push(child)
  return all
}

function memory(pid) {
  let rss = 0, pss = 0
  for (const p of tree(pid)) {
    try {
      const rollup = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8')
      rss += Number(/^Rss:\s+(\d+)/m.exec(rollup)[1])
      pss += Number(/^Pss:\s+(\d+)/m.exec(rollup)[1])
    } catch { /* gone */ }
  }
  return { rss: rss / 1024, pss: pss / 1024 }
}

const kinds = [
  { name: 'program', exe: 'quillory', args: [], title: 'Quillory' },
  { name: 'bare window, trivial page', exe: 'bench/baseline_window', args: [`${pages}/trivial.html`], title: 'Baseline' },
  { name: 'bare window, same web build', exe: 'bench/baseline_window', args: [`${pages}/index.html`], title: 'Baseline' },
]

async function runOnce(kind) {
  marks = []
  const home = freshHome('quillory-startup-')
  const started = performance.now()
  const app = startProgram(kind.exe, { env: home.env, args: kind.args })
  try {
    await waitForWindow(app.child.pid, kind.title, 60000)
    const mapped = performance.now() - started
    const ready = await until(() => marks.find((m) => m.url.startsWith('/api/')), 60000, `${kind.name}: the page's first request`)
    await sleep(1500)  // settled, for the memory figures
    return { mapped, ready: ready.at - started, ...memory(app.child.pid) }
  } finally {
    app.child.kill('SIGTERM')
    await app.exited
    rmSync(home.home, { recursive: true, force: true })
  }
}

const results = new Map(kinds.map((k) => [k.name, []]))
for (let i = 0; i < runs; i++) {
  // Each round in another order, so that no kind always follows the same one.
  for (let k = 0; k < kinds.length; k++) {
    const kind = kinds[(i + k) % kinds.length]
    results.get(kind.name).push(await runOnce(kind))
  }
}
server.close()
files.close()

const stats = (name, key) => {
  const v = results.get(name).map((r) => r[key]).sort((a, b) => a - b)
  return { median: v[v.length >> 1], low: v[0], high: v[v.length - 1] }
}
const stripped = join(tmpdir(), `quillory-stripped-${process.pid}`)
copyFileSync(join(buildDir, 'quillory'), stripped)
execFileSync('strip', [stripped])
const table = Object.fromEntries(readFileSync(join(buildDir, 'embedded-assets.txt'), 'utf8').trim().split('\n').map((l) => l.split(' ')))
console.log(`stripped build/quillory: ${statSync(stripped).size} bytes`)
rmSync(stripped)
console.log(`embedded table: ${table.files} files, ${table.raw_bytes} bytes raw, ${table.brotli_bytes} bytes brotli (goal <= 1014330)`)
console.log(`${runs} runs of each, interleaved; median (min-max)`)
// Each column as wide as its widest text, two blanks apart.
const cell = (s, unit) => `${s.median.toFixed(0)} ${unit} (${s.low.toFixed(0)}-${s.high.toFixed(0)})`
const rows = [['window mapped', 'mapped', 'ms'], ['page ready (first request)', 'ready', 'ms'], ['RSS of the process tree', 'rss', 'MB'], ['PSS of the process tree', 'pss', 'MB']]
  .map(([label, key, unit]) => [label, ...kinds.map((k) => cell(stats(k.name, key), unit))])
const grid = [['', ...kinds.map((k) => k.name)], ...rows]
const widths = grid[0].map((_, i) => Math.max(...grid.map((row) => row[i].length)) + 2)
for (const row of grid) console.log(row.map((text, i) => text.padEnd(widths[i])).join('').trimEnd())
const ratio = (key, base) => (stats('program', key).median / stats(base, key).median).toFixed(2) + 'x'
console.log(`program / trivial page:    window mapped ${ratio('mapped', kinds[1].name)}, page ready ${ratio('ready', kinds[1].name)}`)
console.log(`program / same web build:  window mapped ${ratio('mapped', kinds[2].name)}, page ready ${ratio('ready', kinds[2].name)} (goal within 1.10x)`)

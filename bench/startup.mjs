// Start-up cost of the program against a bare WebKitGTK window that loads the
// same web build from disk. Prints sizes, times and memory; asserts nothing.
import { execFileSync } from 'node:child_process'
import { copyFileSync, readFileSync, readdirSync, statSync } from 'node:fs'
import http from 'node:http'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { startProgram, freshHome, waitForWindow, buildDir, root, ledgerOrigin, sleep, until } from '../tests/support/desktop.js'

const runs = Number(process.env.RUNS || 3)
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

// The baseline reads the same files from disk through a plain local server
// (the build's absolute /assets/ paths do not resolve under file://).
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' }
const files = http.createServer((req, res) => {
  const path = new URL(req.url, 'http://x').pathname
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

async function measure(exe, args, title) {
  const results = []
  for (let i = 0; i < runs; i++) {
    marks = []
    const started = performance.now()
    const app = startProgram(exe, { env: freshHome().env, args })
    const id = await waitForWindow(app.child.pid, title, 20000)
    const mapped = performance.now() - started
    const api = await until(() => marks.find((m) => m.url.startsWith('/api/')), 20000, `${title} client mount`)
    await sleep(1500)
    results.push({ mapped, mounted: api.at - started, ...memory(app.child.pid) })
    void id
    app.child.kill('SIGTERM')
    await app.exited
  }
  const median = (k) => results.map((r) => r[k]).sort((a, b) => a - b)[Math.floor(results.length / 2)]
  return { mapped: median('mapped'), mounted: median('mounted'), rss: median('rss'), pss: median('pss') }
}

const stripped = join(tmpdir(), 'quillory-stripped')
copyFileSync(join(buildDir, 'quillory'), stripped)
execFileSync('strip', [stripped])
const table = Object.fromEntries(readFileSync(join(buildDir, 'embedded-assets.txt'), 'utf8').trim().split('\n').map((l) => l.split(' ')))

const program = await measure('quillory', [], 'Quillory')
const baseline = await measure('bench/baseline_window', [`http://127.0.0.1:${files.address().port}/index.html`], 'Baseline')
server.close()
files.close()

const pct = (a, b) => `${a >= b ? '+' : ''}${(((a - b) / b) * 100).toFixed(1)}%`
console.log(`stripped build/quillory:        ${statSync(stripped).size} bytes`)
console.log(`embedded table:                 ${table.files} files, ${table.raw_bytes} bytes raw, ${table.brotli_bytes} bytes brotli (goal <= 1014330)`)
console.log(`median of ${runs} runs              program     baseline    difference (goal within 10%)`)
for (const [label, key, unit] of [['window mapped', 'mapped', 'ms'], ['client mounted (first request)', 'mounted', 'ms'], ['RSS of the process tree', 'rss', 'MB'], ['PSS of the process tree', 'pss', 'MB']]) {
  console.log(`${label.padEnd(32)}${program[key].toFixed(0).padStart(6)} ${unit}   ${baseline[key].toFixed(0).padStart(6)} ${unit}   ${pct(program[key], baseline[key])}`)
}

// Times the backup workbook writer in headless Chromium, built the way the
// client is built, for 1,000 and 10,000 orders of two items each.
// Usage: bench/workbook [runs]   (goal: 10,000 orders under 3 s)
import { mkdtemp, rm, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { pathToFileURL } from 'node:url'
import { ROOT, launchBrowser, serveDist } from '../tests/support/browser.js'

const SIZES = [1000, 10000]
const RUNS = Number(process.argv[2]) || 3
const { build } = await import(pathToFileURL(path.join(ROOT, 'client/node_modules/vite/dist/node/index.js')).href)

const work = await mkdtemp(path.join(tmpdir(), 'quillory-bench-'))
const out = path.join(work, 'out')
await writeFile(path.join(work, 'index.html'), '<!doctype html><meta charset="utf-8"><script type="module" src="./entry.js"></script>')
await writeFile(
  path.join(work, 'entry.js'),
  `import { makeBundle } from ${JSON.stringify(path.join(ROOT, 'bench/workbook-data.mjs'))}
import { toByteArray } from ${JSON.stringify(path.join(ROOT, 'client/src/backup/byteArray.js'))}
window.bench = async (orders, runs) => {
  const { createExcelBackup } = await import(${JSON.stringify(path.join(ROOT, 'client/backup/excel-backup.js'))})
  const bundle = makeBundle(orders)
  let t = performance.now()
  let bytes = await createExcelBackup(bundle)
  const first = performance.now() - t
  const times = []
  for (let i = 0; i < runs; i++) {
    t = performance.now()
    bytes = await createExcelBackup(bundle)
    times.push(performance.now() - t)
  }
  t = performance.now()
  const json = JSON.stringify({ excelBytes: toByteArray(bytes) })
  const convert = performance.now() - t
  times.sort((a, b) => a - b)
  return { first, median: times[times.length >> 1], best: times[0], size: bytes.length, convert, jsonSize: json.length }
}
window.benchReady = true
`,
)
await build({
  configFile: false,
  logLevel: 'warn',
  root: work,
  build: {
    outDir: out,
    modulePreload: false,
    chunkSizeWarningLimit: 4096,
    rolldownOptions: { output: { chunkFileNames: 'assets/[name]-[hash].js' } },
  },
})

const server = await serveDist({ root: out })
const browser = await launchBrowser()
try {
  const page = await browser.context.newPage()
  await page.goto(server.origin + '/index.html')
  await page.waitForFunction(() => window.benchReady === true)
  const version = browser.context.browser()?.version() ?? 'chromium'
  console.log(`backup workbook build in Chromium ${version}, ${RUNS} runs after a first use`)
  console.log('orders  items   first(ms)  median(ms)  best(ms)  size(bytes)  to-JSON(ms)  JSON(bytes)')
  for (const orders of SIZES) {
    const r = await page.evaluate(([n, runs]) => window.bench(n, runs), [orders, RUNS])
    console.log(
      [
        String(orders).padStart(6),
        String(orders * 2).padStart(6),
        r.first.toFixed(0).padStart(11),
        r.median.toFixed(0).padStart(11),
        r.best.toFixed(0).padStart(9),
        String(r.size).padStart(12),
        r.convert.toFixed(0).padStart(12),
        String(r.jsonSize).padStart(12),
      ].join(' '),
    )
    if (orders === 10000) console.log(`goal 10,000 orders under 3000 ms: ${r.median < 3000 ? 'met' : 'NOT met'} (median ${r.median.toFixed(0)} ms)`)
  }
} finally {
  await browser.close()
  await server.close()
  await rm(work, { recursive: true, force: true })
}

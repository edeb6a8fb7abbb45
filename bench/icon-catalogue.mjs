// Times the menu-icon picker's catalogue: the one-off build and sort, and a
// search over all of it as run on every change of the search text.
// Usage: bench/icon-catalogue [runs]   (goal: build under 50 ms, search under 2 ms)
import path from 'node:path'
import { pathToFileURL } from 'node:url'
import { ROOT } from '../tests/support/browser.js'

const RUNS = Number(process.argv[2]) || 20
const { buildIconCatalogue, searchIcons } = await import(pathToFileURL(path.join(ROOT, 'client/src/settings/iconCatalogue.js')).href)

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]
function time(fn) {
  const t = performance.now()
  const result = fn()
  return [performance.now() - t, result]
}

const [first, catalogue] = time(() => buildIconCatalogue())
const builds = Array.from({ length: RUNS }, () => time(() => buildIconCatalogue())[0])
console.log(`catalogue: ${catalogue.length} entries; first build ${first.toFixed(1)} ms, median ${median(builds).toFixed(1)} ms`)
for (const query of ['t', 'truck', 'BRANDS', 'fa-solid fa-arrow', 'no-such-icon']) {
  const runs = Array.from({ length: RUNS }, () => time(() => searchIcons(catalogue, query)))
  console.log(`search ${JSON.stringify(query)}: ${runs[0][1].length} matches, median ${median(runs.map((r) => r[0])).toFixed(2)} ms`)
}

// save_backup_bundle called from the program's own page (the test host of
// this build, under the virtual display), timed in the page from the start
// of the call to its answer: what the page-to-host transfer in parts adds to
// the command itself. The body is built before the clock starts, as the
// backup worker builds it, with the sizes of bench/backup_bench.cpp.
// Usage: node bench/backup-page.mjs [rounds]   (prints one line per size)
import { readdirSync, rmSync } from 'node:fs'
import { join } from 'node:path'
import { freshHome, root } from '../tests/support/desktop.js'
import { startHost } from '../tests/support/webdriver-host.js'

const rounds = Number(process.argv[2] || 5)
const sizes = [
  { title: '2 MiB + 2 MiB', workbook: 2 << 20, dump: 2 << 20, rounds },
  { title: '100,000 orders', workbook: 29166742, dump: 184502376, rounds: Math.max(3, rounds >> 1) },
]
const core = '/assets/' + readdirSync(join(root, 'dist', 'assets')).find((f) => f.startsWith('core-'))

// Runs in the page: a body of the given sizes, kept on window for the rounds.
const prepare = `const [workbookSize, dumpSize] = arguments
  const workbook = new Uint8Array(workbookSize)
  for (let i = 0; i < workbookSize; i += 65536) crypto.getRandomValues(workbook.subarray(i, i + 65536))
  workbook.set([80, 75, 3, 4])
  const order = "INSERT INTO orders (id, order_no, customer_id, status, notes, total_amount) VALUES (1, 'SO20211217-0001', 371, 'confirmed', '送到工地，卸在东门', 6959670000);\\n"
  const item = "INSERT INTO order_items (id, order_id, product_code, product_name, quantity, line_amount) VALUES (1, 1, 'CEMENT_325', '325水泥', 179000000, 4541230000);\\n"
  const block = order + item + item + item
  const sql = '-- QUILLORY_SQL_BACKUP\\n' + block.repeat(Math.ceil(dumpSize / new TextEncoder().encode(block).length))
  const head = new TextEncoder().encode('{"excelBytes":[')
  const numbers = new Uint8Array(workbookSize * 4)
  let p = 0
  for (let i = 0; i < workbookSize; i++) {
    const b = workbook[i]
    if (b >= 100) numbers[p++] = 48 + ((b / 100) | 0)
    if (b >= 10) numbers[p++] = 48 + (((b / 10) | 0) % 10)
    numbers[p++] = 48 + (b % 10)
    numbers[p++] = 44
  }
  window.__benchParts = [head, numbers.subarray(0, p - 1)]
  window.__benchSql = sql
  return { numbers: p - 1, sql: sql.length }`

// One call from the page: the body of this round (a stem of its own) built
// first, then the clock runs from the call to its answer.
const call = `const [core, round] = arguments
  const { invokeJson } = await import(core)
  const [head, numbers] = window.__benchParts
  const rest = new TextEncoder().encode('],' + JSON.stringify({ sql: window.__benchSql, fileStem: 'ledger-page-' + round, retention: 5 }).slice(1))
  let body = new Uint8Array(head.length + numbers.length + rest.length)
  body.set(head, 0)
  body.set(numbers, head.length)
  body.set(rest, head.length + numbers.length)
  const started = performance.now()
  await invokeJson('save_backup_bundle', body)
  const ms = performance.now() - started
  body = null
  return { ms, bytes: head.length + numbers.length + rest.length }`

const home = freshHome('quillory-bench-page-')
const host = await startHost({ env: home.env })
try {
  await host.command('POST', '/timeouts', { script: 600000 })
  let round = 0
  for (const size of sizes) {
    const made = await host.run(prepare, size.workbook, size.dump)
    if (made.thrown) throw new Error(made.thrown)
    const times = []
    let bytes = 0
    for (let i = 0; i < size.rounds + 1; i++) {
      const answer = await host.run(call, core, ++round)
      if (answer.thrown) throw new Error(answer.thrown)
      if (i > 0) times.push(answer.ms)  // the first warms the page and the host
      bytes = answer.bytes
    }
    times.sort((a, b) => a - b)
    const median = times[times.length >> 1]
    console.log(`${size.title}: from the page, ${(bytes / 1048576).toFixed(1)} MiB body in parts of 1 MiB, ${size.rounds} calls: ` +
      `median ${median.toFixed(1)} ms (${times[0].toFixed(1)}-${times[times.length - 1].toFixed(1)})`)
  }
} finally {
  await host.stop()
  rmSync(home.home, { recursive: true, force: true })
}

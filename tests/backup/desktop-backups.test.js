// Automatic local backups of the real program against the real stand-in
// ledger service: pairs in $HOME/Documents/Quillory/backups, one per new
// revision, the newest five kept, and a refused stem shown and retried.
// A small proxy on the build's ledger origin passes everything through to the
// service and can spoil the file stem of the backup bundle.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import http from 'node:http'
import { gunzipSync, gzipSync } from 'node:zlib'
import { readdir, readFile, stat } from 'node:fs/promises'
import { readdirSync } from 'node:fs'
import { join } from 'node:path'
import { freshHome, ledgerOrigin, root, sleep, until } from '../support/desktop.js'
import { startLedger } from '../support/browser.js'
import { freePort, startHost } from '../support/webdriver-host.js'
import { WebKitPage } from '../support/webkit-page.js'

const PAGE_ORIGIN = 'quillory://localhost'
const origin = new URL(ledgerOrigin())
const home = freshHome('quillory-backups-')
const backupsDir = join(home.home, 'Documents', 'Quillory', 'backups')

let ledger
let proxy
let host
let token
const ACCOUNT = { username: 'owner', password: 'backup-pass-1' }
const proxyState = { spoilStem: false, bundleFetches: 0, bundleStatuses: [], bundleTypes: [] }

// Hop-by-hop headers stay between the two ends they were meant for.
function forwardedHeaders(headers) {
  const out = { ...headers }
  delete out.connection
  delete out['keep-alive']
  return out
}

function startProxy(target) {
  const server = http.createServer((req, res) => {
    const isBundle = req.method === 'GET' && req.url.startsWith('/api/backup/bundle')
    if (isBundle) proxyState.bundleFetches++
    // A bundle that is to be spoilt is asked for as plain text, so that it can be read here.
    const spoiling = isBundle && proxyState.spoilStem
    const headers = { ...req.headers, host: target.host, ...(spoiling ? { 'accept-encoding': 'identity' } : {}) }
    const upstream = http.request(
      { host: target.hostname, port: target.port, method: req.method, path: req.url, headers },
      (answer) => {
        if (isBundle) proxyState.bundleStatuses.push(answer.statusCode)
        if (isBundle && answer.statusCode === 200) proxyState.bundleTypes.push(answer.headers['content-type'])
        if (!(isBundle && proxyState.spoilStem && answer.statusCode === 200)) {
          res.writeHead(answer.statusCode, forwardedHeaders(answer.headers))
          answer.pipe(res)
          return
        }
        const chunks = []
        answer.on('data', (c) => chunks.push(c))
        answer.on('end', () => {
          // The pass asks for the bundle as a gzip file: it gets one back.
          const file = answer.headers['content-type'] === 'application/gzip'
          const bytes = Buffer.concat(chunks)
          const bundle = JSON.parse((file ? gunzipSync(bytes) : bytes).toString('utf8'))
          bundle.meta.file_stem = 'backup-' + bundle.meta.revision.slice(0, 12)
          const text = Buffer.from(JSON.stringify(bundle))
          const body = file ? gzipSync(text) : text
          const headers = { ...forwardedHeaders(answer.headers), 'content-length': String(body.length) }
          delete headers['transfer-encoding']
          delete headers['content-encoding']
          res.writeHead(200, headers)
          res.end(body)
        })
      },
    )
    // An answer already under way (an event stream when the service stops) is cut, not replaced.
    upstream.on('error', () => {
      if (res.headersSent) return res.destroy()
      res.writeHead(502)
      res.end()
    })
    req.pipe(upstream)
  })
  // Only the program closes its connections, and whatever is left at the end
  // is reset: a closed connection on the proxy's side would hold the port in
  // TIME_WAIT and keep the next test's ledger service from listening there.
  server.keepAliveTimeout = 0
  const sockets = new Set()
  server.on('connection', (socket) => {
    sockets.add(socket)
    socket.on('close', () => sockets.delete(socket))
  })
  server.shutDown = () =>
    new Promise((resolve) => {
      // Reset first: close() itself ends idle connections the ordinary way.
      for (const socket of sockets) socket.resetAndDestroy()
      server.close(resolve)
    })
  return new Promise((resolve) => server.listen(Number(origin.port), origin.hostname, () => resolve(server)))
}

// Complete pairs (stems with both files), newest first, and every other file.
async function backupFiles() {
  let names = []
  try {
    names = await readdir(backupsDir)
  } catch {
    return { pairs: [], others: [] }
  }
  const stems = new Map()
  const others = []
  for (const name of names) {
    const m = /^(.*)\.(sql|xlsx)$/.exec(name)
    if (!m) {
      others.push(name)
      continue
    }
    const entry = stems.get(m[1]) ?? {}
    entry[m[2]] = name
    stems.set(m[1], entry)
  }
  const pairs = []
  for (const [stem, files] of stems) {
    if (!(files.sql && files.xlsx)) {
      others.push(files.sql ?? files.xlsx)
      continue
    }
    // The program pruned a file after the listing: list the folder again.
    const found = await stat(join(backupsDir, files.xlsx)).catch((err) => (err.code === 'ENOENT' ? null : Promise.reject(err)))
    if (!found) return backupFiles()
    pairs.push({ stem, mtime: found.mtimeMs })
  }
  pairs.sort((a, b) => b.mtime - a.mtime)
  return { pairs, others }
}

// Runs `fn` in the program's page with the given arguments.
const inPage = (fn, ...args) => host.eval(`return (${fn}).apply(null, arguments)`, ...args)

// Waits until `fn` run in the page gives a truthy value, and returns it.
async function untilPage(fn, { what, args = [], timeoutMs = 20000 }) {
  const end = Date.now() + timeoutMs
  let last
  for (;;) {
    try {
      last = await inPage(fn, ...args)
      if (last) return last
    } catch (err) {
      last = err.message
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`)
    await sleep(150)
  }
}

// Waits for a complete pair whose stem is not among `known`.
async function waitForNewPair(known, what, timeoutMs = 20000) {
  const seen = new Set(known)
  return until(async () => {
    const { pairs } = await backupFiles()
    return pairs.find((p) => !seen.has(p.stem))
  }, timeoutMs, what)
}

async function checkPair(stem) {
  const sql = await readFile(join(backupsDir, `${stem}.sql`), 'utf8')
  assert.ok(sql.startsWith('-- QUILLORY_SQL_BACKUP\n'), `${stem}.sql has the marker line`)
  const xlsx = await readFile(join(backupsDir, `${stem}.xlsx`))
  assert.deepEqual([...xlsx.subarray(0, 2)], [0x50, 0x4b], `${stem}.xlsx is a ZIP container`)
}

let customerCount = 0
async function changeLedger() {
  customerCount++
  const answer = await ledger.api('/api/customers', {
    method: 'POST',
    token,
    body: { name: `客户${customerCount}`, phone: `1380000${String(customerCount).padStart(4, '0')}`, address: '', notes: '' },
  })
  assert.equal(answer.status < 300, true, JSON.stringify(answer.body))
  return answer.body.data
}

// The text of the wide layout's backup status, opening its panel first
// (settings view, tab "备份与恢复") when it is not on screen.
const statusText = () =>
  untilPage(() => {
    const status = document.querySelector('.wide-main .backup-status')
    if (status) return status.innerText
    const find = (selector, text) => [...document.querySelectorAll(selector)].find((el) => el.textContent.includes(text))
    const tab = find('.settings-page__tabs .v-btn', '备份与恢复')
    if (tab) tab.click()
    else find('.v-navigation-drawer .v-list-item', '系统配置')?.click()
    return false
  }, { what: 'the backup status' })

async function waitForStatus(check, what, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs
  for (;;) {
    const text = await statusText()
    if (check(text)) return text
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}; the backup status reads:\n${text}`)
    await sleep(200)
  }
}

before(async () => {
  ledger = await startLedger({ port: await freePort(), allowOrigins: [PAGE_ORIGIN] })
  proxy = await startProxy(new URL(ledger.origin))
  const reg = await ledger.api('/api/auth/register', { method: 'POST', body: ACCOUNT })
  token = reg.body?.data?.token
  assert.ok(token, `registration answered ${JSON.stringify(reg.body)}`)
  host = await startHost({ env: home.env })
})

after(async () => {
  await host?.stop()
  await proxy?.shutDown()
  await ledger?.stop()
})

test('a backup pair appears after sign-in', async () => {
  // Sign in through the gate, as a user would: typed with keys, a click.
  const page = new WebKitPage(host)
  await page.locator('.login-gate').waitFor({ timeout: 30000 })
  await page.getByLabel('账号', { exact: true }).fill(ACCOUNT.username)
  await page.getByLabel('密码', { exact: true }).fill(ACCOUNT.password)
  assert.equal((await backupFiles()).pairs.length, 0, 'no backup before sign-in')
  await page.getByRole('button', { name: '登录', exact: true }).click()
  await page.locator('.window-bar').waitFor({ timeout: 20000 })
  const first = await waitForNewPair([], 'the first backup pair')
  await checkPair(first.stem)
  assert.match(first.stem, /^ledger-/)
  // The pass took the bundle as a gzip file and unpacked it itself.
  assert.deepEqual([...new Set(proxyState.bundleTypes)], ['application/gzip'])
  const text = await waitForStatus((t) => t.includes(backupsDir), 'the folder in the backup status')
  assert.match(text, /自动保存 SQL \+ Excel 成对备份/)
  assert.match(text, /最近备份：\d{4}\/\d{1,2}\/\d{1,2} \d{2}:\d{2}:\d{2}/)
})

test('a saved order gives a new pair; nothing changed gives none', async () => {
  const { pairs: before } = await backupFiles()
  const customer = await changeLedger()
  const afterCustomer = await waitForNewPair(before.map((p) => p.stem), 'the pair after a new customer')
  const order = await ledger.api('/api/orders', {
    method: 'POST',
    token,
    body: {
      customer_id: customer.id,
      items: [
        { product_id: 1, sale_mode: 'ton', quantity: 2.5, vehicle_type: null, unit_price: 60, freight_amount: 0,
          tare_weight_ton: 10, gross_weight_ton: 12.5, weight_ton: 2.5 },
      ],
      notes: '',
      sold_at: '2024-03-05T08:07',
      payment_status: 'paid',
      price_source: 'manual',
    },
  })
  assert.ok(order.status < 300, JSON.stringify(order.body))
  const afterOrder = await waitForNewPair([...before.map((p) => p.stem), afterCustomer.stem], 'the pair after a saved order')
  await checkPair(afterOrder.stem)
  const orders = (await readFile(join(backupsDir, `${afterOrder.stem}.sql`), 'utf8'))
  assert.ok(orders.includes(order.body.data.order_no), 'the new dump holds the saved order')

  // A trigger with nothing changed asks with the revision it wrote, is
  // answered 304 without a body and writes nothing.
  const snapshot = await readdir(backupsDir)
  const fetches = proxyState.bundleFetches
  await inPage(() => window.dispatchEvent(new Event('online')))
  await until(() => proxyState.bundleFetches > fetches, 20000, 'a bundle fetch after the online event')
  await sleep(1500)
  assert.deepEqual((await readdir(backupsDir)).sort(), snapshot.sort())
  assert.equal(proxyState.bundleStatuses.at(-1), 304)
})

test('after six changes the newest five complete pairs remain', async () => {
  const written = []
  for (let i = 0; i < 6; i++) {
    const { pairs } = await backupFiles()
    await changeLedger()
    written.push((await waitForNewPair(pairs.map((p) => p.stem), `the pair after change ${i + 1}`)).stem)
  }
  // Pruning runs right after the newest pair is written.
  await sleep(500)
  const { pairs, others } = await backupFiles()
  assert.deepEqual(others, [])
  assert.deepEqual(pairs.map((p) => p.stem).sort(), written.slice(1).sort())
})

test('a stem without "ledger-" is shown as a failure and retried', async () => {
  const { pairs: before } = await backupFiles()
  proxyState.spoilStem = true
  await changeLedger()
  await waitForStatus((t) => t.includes('本地备份失败：Invalid backup filename'), 'the refused stem in the backup status')
  // Retried 30 seconds later without any request.
  const fetches = proxyState.bundleFetches
  await until(() => proxyState.bundleFetches > fetches, 40000, 'the retry')
  assert.deepEqual((await backupFiles()).pairs.map((p) => p.stem), before.map((p) => p.stem))
  // A proper stem again: once the retry has failed, the next request writes
  // at once and clears the error. (A request made while the retry still runs
  // joins that run and waits for the next retry.)
  await waitForStatus((t) => t.includes('本地备份失败：Invalid backup filename'), 'the retry to fail')
  await sleep(1000)
  proxyState.spoilStem = false
  await inPage(() => window.dispatchEvent(new Event('online')))
  await waitForNewPair(before.map((p) => p.stem), 'the pair once the stem is sound', 10000)
  await waitForStatus((t) => !t.includes('本地备份失败'), 'the error to clear')
})

// The embedded table's name of a web file of this build, by its stem.
const asset = (stem) => '/assets/' + readdirSync(join(root, 'dist', 'assets')).find((f) => f.startsWith(`${stem}-`))

for (const worker of ['backup-worker', 'restore-worker']) test(`the ${worker} starts from the embedded asset table`, async () => {
  const answer = await host.run(
    `const type = (await fetch(arguments[0])).headers.get('Content-Type')
     const worker = new Worker(arguments[0], { type: 'module' })
     const first = await new Promise((resolve) => {
       worker.onmessage = (e) => resolve(e.data)
       worker.onerror = (e) => resolve({ error: e.message || 'the worker did not load' })
     })
     worker.terminate()
     return { type, first }`,
    asset(worker),
  )
  assert.deepEqual(answer, { type: 'text/javascript', first: { ready: true } })
})

test('a call larger than one request reaches the command whole', async () => {
  const sql = '-- QUILLORY_SQL_BACKUP\n' + 'INSERT INTO t VALUES (\'张三\');\n'.repeat(120000)
  const answer = await host.run(
    `const [core, sql] = arguments
     const { invokeJson } = await import(core)
     const { partBytes } = window.__QUILLORY_HOST_INTERNALS__
     const body = new TextEncoder().encode(JSON.stringify({ excelBytes: [80, 75, 3, 4], sql, fileStem: 'ledger-parts', retention: 5 }))
     return { parts: Math.ceil(body.length / partBytes), path: await invokeJson('save_backup_bundle', body) }`,
    asset('core'),
    sql,
  )
  assert.ok(answer.parts > 2, `the call went in ${answer.parts} parts`)
  assert.equal(answer.path, backupsDir)
  assert.equal(await readFile(join(backupsDir, 'ledger-parts.sql'), 'utf8'), sql)
  assert.deepEqual([...(await readFile(join(backupsDir, 'ledger-parts.xlsx')))], [80, 75, 3, 4])
})

// The restore steps as the restore worker runs them, in the program's engine:
// a body sent as a blob of pieces reaches the service as the one body it is.
test('an Excel restore whose body is several pieces reaches the service whole', async () => {
  const { parseExcelBackup } = await import(join(root, 'client/backup/excel-restore.js'))
  const auth = { headers: { Authorization: `Bearer ${token}` } }
  const customer = await changeLedger()
  const order = await ledger.api('/api/orders', {
    method: 'POST',
    token,
    body: {
      customer_id: customer.id, notes: '整车', sold_at: '2024-03-06T09:10', payment_status: 'unpaid', price_source: 'manual',
      items: [{ product_id: 8, sale_mode: 'piece', quantity: 1000, unit_price: 0.41, freight_amount: 0 }],
    },
  })
  assert.ok(order.status < 300, JSON.stringify(order.body))
  const workbook = new Uint8Array(await (await fetch(`${ledger.origin}/api/export/excel?scope=all`, auth)).arrayBuffer())
  const products = (await (await fetch(`${ledger.origin}/api/products`, auth)).json()).data
  const payload = await parseExcelBackup(workbook, products)
  const sample = payload.orders.find((o) => o.order_no === order.body.data.order_no)
  payload.orders = Array.from({ length: 12000 }, (_, i) => ({ ...sample, order_no: `P${String(i).padStart(5, '0')}` }))

  const answer = await host.run(
    `const [steps, body, url, token] = arguments
     const { sendRestore, BODY_PIECE } = await import(steps)
     const bytes = new TextEncoder().encode(body)
     const request = { url, init: { method: 'POST', headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token }, body: '' }, conditional: false }
     return { pieces: Math.ceil(bytes.length / BODY_PIECE), answer: await sendRestore(request, bytes) }`,
    asset('excel-restore'),
    JSON.stringify(payload),
    `${ledgerOrigin()}/api/restore/excel`,
    token,
  )
  assert.ok(answer.pieces > 2, `the body was ${answer.pieces} pieces`)
  assert.deepEqual(answer.answer.data, { orders: 12000, customers: payload.customers.length })
  const listed = (await ledger.api('/api/orders?page_size=100', { token })).body.data
  assert.equal(listed.length, 100)
  assert.ok(listed.every((o) => /^P\d{5}$/.test(o.order_no) && o.notes === '整车'), JSON.stringify(listed[0]))
})

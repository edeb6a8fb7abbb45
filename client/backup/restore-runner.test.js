// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest'
import { createExcelBackup } from './excel-backup.js'
import { createRestoreReader, createSqlRestoreReader } from './restore-runner.js'
import { BODY_PIECE, bodyInPieces, readRestore, sendRestore, serveRestore, sqlBody } from './restore-steps.js'
import { fixtureBundle } from './fixtures.js'
import { CATALOGUE } from '../test-support/workbook-readers.js'

vi.mock('exceljs/dist/exceljs.min.js', () => import('exceljs'))

// A worker running the restore steps in this thread; `fails` makes it fail
// to load, or stop once it has said it is ready.
function fakeWorker({ fails } = {}) {
  const worker = {
    terminated: false,
    postMessage(message) {
      setTimeout(() => (fails === 'after ready' ? worker.onerror?.({ message: 'out of memory' }) : inside.onmessage({ data: message })))
    },
    terminate() {
      worker.terminated = true
    },
  }
  const inside = {
    postMessage(data) {
      setTimeout(() => worker.onmessage?.({ data }))
    },
  }
  setTimeout(() => {
    if (fails === 'to load') worker.onerror?.({ message: 'SyntaxError' })
    else {
      serveRestore(inside)
      inside.postMessage({ ready: true })
    }
  })
  return worker
}

function restorableBundle() {
  const bundle = fixtureBundle()
  const [, second] = bundle.data.orders
  second.items = [{ ...second.items[0], unit_price: 300, freight_amount: '50' }]
  return bundle
}

const fileOf = (bytes) => new File([bytes], 'backup.xlsx')
const quietLog = () => ({ warn: vi.fn() })

// The restore request as the page's helper builds it.
const REQUEST = {
  url: 'http://ledger.test/api/restore/excel',
  init: { method: 'POST', headers: { 'Content-Type': 'application/json', Authorization: 'Bearer t' }, body: '' },
  conditional: false,
}

// The service, answering `answers` in turn; `sent` gets what it was sent.
function fakeService(...answers) {
  const sent = []
  const fetch = vi.fn(async (url, init) => {
    sent.push({ url, init })
    const [status, body] = answers.shift()
    return new Response(JSON.stringify(body), { status })
  })
  vi.stubGlobal('fetch', fetch)
  return sent
}

describe('the restore reader', () => {
  afterEach(() => vi.unstubAllGlobals())

  it('reads the workbook in the worker, which sends the request with the body the page never holds', async () => {
    const bytes = await createExcelBackup(restorableBundle())
    const worker = fakeWorker()
    const loadSteps = vi.fn()
    const read = createRestoreReader({ createWorker: () => worker, loadSteps, log: quietLog() })
    const restore = await read(fileOf(bytes), CATALOGUE)
    const onPage = await readRestore(bytes, CATALOGUE)
    expect(restore.counts).toEqual({ customers: 3, orders: 3, items: 4 })
    expect(restore).not.toHaveProperty('body')

    const sent = fakeService([409, { error: { message: '订单号重复', code: 'DUPLICATE' } }], [200, { data: { orders: 3, customers: 3 } }])
    const err = await restore.send(REQUEST).catch((e) => e)
    expect([err.name, err.message, err.status, err.code]).toEqual(['RequestError', '订单号重复', 409, 'DUPLICATE'])
    // a failed request can be sent again; the answer is the service's
    expect(await restore.send(REQUEST)).toEqual({ data: { orders: 3, customers: 3 } })
    expect(sent.map(({ url, init }) => [url, init.method, init.headers, [...init.body]])).toEqual(
      Array(2).fill([REQUEST.url, 'POST', REQUEST.init.headers, [...onPage.body]]),
    )
    expect(worker.terminated).toBe(false)
    restore.release()
    expect(worker.terminated).toBe(true)
    expect(loadSteps).not.toHaveBeenCalled()
  })

  it('passes on the reader fault with its text and code, and ends the worker', async () => {
    const bytes = await createExcelBackup(restorableBundle())
    const worker = fakeWorker()
    const read = createRestoreReader({ createWorker: () => worker, log: quietLog() })
    const err = await read(fileOf(bytes), []).catch((e) => e)
    expect([err.name, err.message, err.code]).toEqual(['ExcelBackupError', '无法读取商品目录，请检查网络后重试', 'INVALID_EXCEL_BACKUP'])
    expect(worker.terminated).toBe(true)
  })

  it.each([
    ['fails to load', () => fakeWorker({ fails: 'to load' })],
    ['cannot be made', () => { throw new Error('no module workers') }],
  ])('reads and sends on the page when the worker %s', async (_case, createWorker) => {
    const bytes = await createExcelBackup(restorableBundle())
    const log = quietLog()
    const loadSteps = vi.fn(() => import('./restore-steps.js'))
    const restore = await createRestoreReader({ createWorker, loadSteps, log })(fileOf(bytes), CATALOGUE)
    const onPage = await readRestore(bytes, CATALOGUE)
    expect(restore.counts).toEqual(onPage.counts)
    const sent = fakeService([200, { data: { orders: 3, customers: 3 } }])
    await restore.send(REQUEST)
    expect([...sent[0].init.body]).toEqual([...onPage.body])
    expect(loadSteps).toHaveBeenCalledTimes(1)
    expect(log.warn).toHaveBeenCalledTimes(1)
  })

  it('fails with the general text, not on the page, when the worker stops while reading', async () => {
    const bytes = await createExcelBackup(restorableBundle())
    const worker = fakeWorker({ fails: 'after ready' })
    const loadSteps = vi.fn()
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const err = await createRestoreReader({ createWorker: () => worker, loadSteps, log: quietLog() })(fileOf(bytes), CATALOGUE).catch((e) => e)
    expect(err.message).toBe('')
    expect(loadSteps).not.toHaveBeenCalled()
    expect(worker.terminated).toBe(true)
    warn.mockRestore()
  })

  it('sends a body larger than a piece as a blob of pieces holding the same bytes, and one no larger as it is', async () => {
    const large = new Uint8Array(BODY_PIECE * 2 + 5).map((_, i) => i % 251)
    const small = large.subarray(0, BODY_PIECE)
    const sent = fakeService(...Array(3).fill([200, { data: { orders: 1, customers: 1 } }]))
    await sendRestore(REQUEST, large)
    await sendRestore(REQUEST, small)
    await sendRestore(REQUEST, large, { piece: 0 })
    expect(sent[0].init.body).toBeInstanceOf(Blob)
    expect(Buffer.from(await sent[0].init.body.arrayBuffer()).equals(Buffer.from(large))).toBe(true)
    expect(sent[0].init.headers).toEqual(REQUEST.init.headers)
    expect(sent[1].init.body).toBe(small)
    expect(sent[2].init.body).toBe(large)
  })

  it.each([
    [10, 4, 2],
    [8, 4, 1],
    [4, 4, 0],
  ])('makes a body of %i bytes in pieces of %i with a turn for the page between pieces (%i)', async (length, piece, pauses) => {
    const bytes = Uint8Array.from({ length }, (_, i) => i)
    const pause = vi.fn(async () => {})
    const body = await bodyInPieces(bytes, { piece, pause })
    expect(pause).toHaveBeenCalledTimes(pauses)
    expect(new Uint8Array(await new Response(body).arrayBuffer())).toEqual(bytes)
  })
})

describe('the dump reader', () => {
  afterEach(() => vi.unstubAllGlobals())
  const DUMP = "-- QUILLORY_SQL_BACKUP\n-- schema_version: 3\n-- revision: 0abc\nINSERT INTO customers (name) VALUES ('张三');\n"
  const SQL_REQUEST = { ...REQUEST, url: 'http://ledger.test/api/restore/sql' }

  it.each([
    ['in the worker', () => fakeWorker(), 0],
    ['on the page when the worker fails to load', () => fakeWorker({ fails: 'to load' }), 1],
  ])('reads a dump %s and sends it as the service reads it', async (_case, createWorker, pageReads) => {
    const loadSteps = vi.fn(() => import('./restore-steps.js'))
    const restore = await createSqlRestoreReader({ createWorker, loadSteps, log: quietLog() })(new File([DUMP], 'ledger.sql'))
    expect(restore.dump).toEqual({ schema: '3', revision: '0abc' })
    expect(restore).not.toHaveProperty('body')
    const sent = fakeService([200, { data: { counts: { orders: 0 } } }])
    expect(await restore.send(SQL_REQUEST)).toEqual({ data: { counts: { orders: 0 } } })
    expect(sent.map(({ url, init }) => [url, init.method, init.headers])).toEqual([[SQL_REQUEST.url, 'POST', REQUEST.init.headers]])
    expect(JSON.parse(new TextDecoder().decode(sent[0].init.body))).toEqual({ sql: DUMP })
    expect(loadSteps).toHaveBeenCalledTimes(pageReads)
    restore.release()
  })

  it('refuses a foreign file with the reader\'s text and ends the worker', async () => {
    const worker = fakeWorker()
    const read = createSqlRestoreReader({ createWorker: () => worker, log: quietLog() })
    const err = await read(new File(['SELECT 1;\n'], 'x.sql')).catch((e) => e)
    expect(err.message).toBe('请选择本系统生成的 SQL 备份文件')
    expect(worker.terminated).toBe(true)
  })
})

describe('the dump\'s request body', () => {
  // Pieces of three characters cut every kind of character that JSON escapes.
  it.each([
    ['plain text', 'INSERT INTO t VALUES (1);\n'],
    ['quotes, backslashes and controls', 'a"b\\c\n\r\t\b\f\u0001\u001f"'],
    ['pairs across every cut', '😀'.repeat(7) + 'x😀y😀'],
    ['a lone surrogate', 'ab\ud800cd\udc00'],
    ['Chinese names', "'张三','李四'"],
    ['nothing', ''],
  ])('is JSON.stringify({ sql }) for %s', (_case, sql) => {
    const whole = new TextEncoder().encode(JSON.stringify({ sql }))
    for (const piece of [1, 2, 3, 1 << 20]) expect([...sqlBody(sql, piece)]).toEqual([...whole])
  })
})

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { MessageChannel } from 'node:worker_threads'
import { gunzipSync } from 'node:zlib'
import { createBackupRunners, WORKER_STOPPED } from './backup-runner.js'
import { createPassSteps, servePassSteps } from './pass-steps.js'
import { fixtureBundle } from './fixtures.js'
import { NOT_MODIFIED, RequestError, jsonRequest } from '../src/ledger/request.js'

vi.mock('exceljs/dist/exceljs.min.js', () => import('exceljs'))

// A stand-in for the backup worker: the worker's own message handling on the
// far end of a channel, so every step crosses a structured clone.
function channelWorker() {
  const { port1, port2 } = new MessageChannel()
  servePassSteps(port2, createPassSteps())
  port2.postMessage({ ready: true })
  port1.terminate = vi.fn(() => port1.close())
  return port1
}

const answerOf = (body) => new Response(typeof body === 'string' ? body : JSON.stringify(body))
const silent = { warn: vi.fn() }

async function backupCall(runner, bundle = fixtureBundle()) {
  const outline = await runner.readBundle(answerOf(bundle))
  await runner.buildWorkbook()
  return { outline, body: await runner.commandBody({ fileStem: 'ledger-x', retention: 5 }) }
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(new Date(2024, 2, 5, 8, 7, 9))
  silent.warn.mockClear()
})
afterEach(() => vi.useRealTimers())

describe('createBackupRunners', () => {
  it('the worker gives the same command body, byte for byte, as the page', async () => {
    const inWorker = await createBackupRunners({ createWorker: channelWorker }).open()
    const onPage = await createBackupRunners({ createWorker: () => { throw new Error('no workers here') }, log: silent }).open()
    expect([inWorker.inWorker, onPage.inWorker]).toEqual([true, false])
    const a = await backupCall(inWorker)
    const b = await backupCall(onPage)
    // (the worker's bytes come through a channel of another realm)
    expect(new Uint8Array(a.body)).toEqual(new Uint8Array(b.body))
    const args = JSON.parse(new TextDecoder().decode(a.body))
    expect(args.sql).toBe(fixtureBundle().sql)
    expect(args.excelBytes.slice(0, 2)).toEqual([0x50, 0x4b])
    expect(a.outline).toEqual({ meta: fixtureBundle().meta, data: { orders: [] }, sql: '' })
  })

  it.each([
    ['a complete bundle', fixtureBundle(), true],
    ['a body that is no JSON', 'oops', false],
    ['null', 'null', false],
    ['orders that are no list', { ...fixtureBundle(), data: { orders: {} } }, false],
    ['no SQL text', { ...fixtureBundle(), sql: 5 }, false],
  ])('the outline of %s is judged as the bundle would be', async (_name, body, complete) => {
    const { isCompleteBundle } = await import('../src/autoBackup/scheduler.js')
    const runner = await createBackupRunners({ createWorker: channelWorker }).open()
    const outline = await runner.readBundle(answerOf(body))
    expect(isCompleteBundle(outline)).toBe(complete)
  })

  // A worker that never gets ready: it reports one event after it is made.
  const brokenWorker = (report) => () => {
    const worker = { postMessage() {}, terminate: vi.fn() }
    setTimeout(() => report(worker), 0)
    return worker
  }

  it.each([
    ['the constructor throws', () => { throw new Error('SecurityError') }],
    ['the script fails to load', brokenWorker((w) => w.onerror({ message: 'load failed' }))],
    ['the library fails to load', brokenWorker((w) => w.onmessage({ data: { failed: 'ExcelJS did not load' } }))],
  ])('when %s the pass is built on the page, and the next pass tries a worker again', async (_name, broken) => {
    let created = 0
    const runners = createBackupRunners({ createWorker: () => (created++, broken()), log: silent })
    const runner = await runners.open()
    expect(runner.inWorker).toBe(false)
    const { body } = await backupCall(runner)
    expect(JSON.parse(new TextDecoder().decode(body)).fileStem).toBe('ledger-x')
    expect(silent.warn).toHaveBeenCalledTimes(1)
    await runners.open()
    expect(created).toBe(2)
  })

  it('a worker that stops fails the pass with a clear error and is replaced on the next pass', async () => {
    const workers = []
    const runners = createBackupRunners({ createWorker: () => workers[workers.push(channelWorker()) - 1] })
    const runner = await runners.open()
    const outline = runner.readBundle(answerOf(fixtureBundle()))
    workers[0].onerror({ message: 'out of memory' })
    await expect(outline).rejects.toThrow(WORKER_STOPPED)
    expect(workers[0].terminate).toHaveBeenCalled()
    await expect(runner.release()).resolves.toBeUndefined()
    const next = await runners.open()
    expect(workers).toHaveLength(2)
    expect((await backupCall(next)).outline.meta.revision).toBe(fixtureBundle().meta.revision)
  })

  it('keeps the one worker for the next pass, whether or not it held a bundle, and it then holds nothing of the pass before', async () => {
    const workers = []
    const runners = createBackupRunners({ createWorker: () => workers[workers.push(channelWorker()) - 1] })
    await (await runners.open()).release() // an unchanged answer: no bundle was read
    const runner = await runners.open()
    const first = await backupCall(runner)
    await runner.release()
    const next = await runners.open()
    const other = { ...fixtureBundle(), meta: { ...fixtureBundle().meta, revision: 'r2' }, sql: '-- QUILLORY_SQL_BACKUP\nSELECT 2;\n' }
    const second = await backupCall(next, other)
    expect(workers).toHaveLength(1)
    expect(workers[0].terminate).not.toHaveBeenCalled()
    expect(second.outline.meta.revision).toBe('r2')
    expect(JSON.parse(new TextDecoder().decode(second.body)).sql).toBe(other.sql)
    expect(JSON.parse(new TextDecoder().decode(first.body)).sql).toBe(fixtureBundle().sql)
  })

  it('the worker makes the host call itself, in parts, and hands the host\'s refusal on as it came', async () => {
    const host = {
      invokeKey: 'k'.repeat(20), ipcBase: 'ipc://localhost/', keyHeader: 'Quillory-Invoke-Key',
      statusHeader: 'Quillory-Ipc-Status', partHeader: 'Quillory-Call-Part', partStatus: 'part', partBytes: 64,
    }
    const parts = []
    let calls = 0
    const fetchMock = vi.fn(async (url, init) => {
      parts.push(init.body.slice())
      const [, index, count] = init.headers['Quillory-Call-Part'].split(' ').map(Number)
      const status = index < count - 1 ? 'part' : ++calls === 1 ? 'ok' : 'error'
      return new Response(status === 'error' ? '"磁盘已满"' : '"/backups"', { headers: { 'Quillory-Ipc-Status': status } })
    })
    vi.stubGlobal('fetch', fetchMock)
    try {
      const onPage = await createBackupRunners({ createWorker: () => { throw new Error('no workers here') }, log: silent }).open()
      const { body: expected } = await backupCall(onPage)
      const runner = await createBackupRunners({ createWorker: channelWorker }).open()
      await runner.readBundle(answerOf(fixtureBundle()))
      await runner.buildWorkbook()
      await expect(runner.saveBundle({ fileStem: 'ledger-x', retention: 5, host })).resolves.toBe('/backups')
      expect(fetchMock.mock.calls[0][0]).toBe('ipc://localhost/save_backup_bundle')
      const joined = new Uint8Array(parts.reduce((n, p) => n + p.length, 0))
      parts.reduce((at, p) => (joined.set(p, at), at + p.length), 0)
      expect(joined).toEqual(expected)
      parts.length = 0

      await runner.readBundle(answerOf(fixtureBundle()))
      await runner.buildWorkbook()
      await expect(runner.saveBundle({ fileStem: 'ledger-x', retention: 5, host })).rejects.toBe('磁盘已满')
    } finally {
      vi.unstubAllGlobals()
    }
  })

  // What the host makes of a call frame (call_frame.cpp): the arguments as
  // JSON, the byte arrays beside them.
  function unframe(body) {
    const end = body.indexOf(10)
    const description = JSON.parse(new TextDecoder().decode(body.subarray(0, end)))
    let at = end + 1
    const args = JSON.parse(new TextDecoder().decode(body.subarray(at, (at += description.args))))
    for (const { key, kind, encoding, size } of description.sections) {
      let data = body.subarray(at, (at += size))
      if (encoding === 'gzip') data = gunzipSync(data)
      args[key] = kind === 'bytes' ? [...data] : JSON.parse(new TextDecoder().decode(data))
    }
    expect(at).toBe(body.length)
    return { args, description }
  }

  it.each([
    ['in the worker, its dump packed as it came', channelWorker, { packDump: true }, 'gzip'],
    ['on the page, its dump packed as it came', () => { throw new Error('no workers here') }, { packDump: true }, 'gzip'],
    ['in the worker, its dump not packed', channelWorker, {}, 'identity'],
  ])('to a host that takes call frames, a pass %s sends the same four arguments, the workbook as its own bytes', async (_name, createWorker, options, encoding) => {
    const host = {
      invokeKey: 'k'.repeat(20), ipcBase: 'ipc://localhost/', keyHeader: 'Quillory-Invoke-Key', statusHeader: 'Quillory-Ipc-Status',
      partHeader: 'Quillory-Call-Part', partStatus: 'part', partBytes: 256, frameType: 'application/vnd.quillory.call-frame',
    }
    const parts = []
    const fetchMock = vi.fn(async (url, init) => {
      parts.push({ body: init.body.slice(), type: init.headers['Content-Type'], part: init.headers['Quillory-Call-Part'] })
      const [, index, count] = init.headers['Quillory-Call-Part'].split(' ').map(Number)
      return new Response('"/backups"', { headers: { 'Quillory-Ipc-Status': index < count - 1 ? 'part' : 'ok' } })
    })
    const onPage = await createBackupRunners({ createWorker: () => { throw new Error('no workers here') }, log: silent }).open()
    const { body: plain } = await backupCall(onPage)
    vi.stubGlobal('fetch', fetchMock)
    try {
      const runner = await createBackupRunners({ createWorker, log: silent }).open()
      expect(await runner.readBundle(answerOf(fixtureBundle()), options)).toEqual({ meta: fixtureBundle().meta, data: { orders: [] }, sql: '' })
      await runner.buildWorkbook()
      await expect(runner.saveBundle({ fileStem: 'ledger-x', retention: 5, host })).resolves.toBe('/backups')
    } finally {
      vi.unstubAllGlobals()
    }
    // every part but the last is full, each names the frame's type
    expect(parts.length).toBeGreaterThan(1)
    expect(parts.slice(0, -1).every((p) => p.body.length === 256)).toBe(true)
    expect(new Set(parts.map((p) => p.type))).toEqual(new Set([host.frameType]))
    const joined = new Uint8Array(parts.reduce((n, p) => n + p.body.length, 0))
    parts.reduce((at, p) => (joined.set(p.body, at), at + p.body.length), 0)
    const { args, description } = unframe(joined)
    expect(args).toEqual(JSON.parse(new TextDecoder().decode(plain)))
    expect(description.sections.map((s) => [s.key, s.kind, s.encoding ?? 'identity'])).toEqual([['excelBytes', 'bytes', 'identity'], ['sql', 'json', encoding]])
  })

  it('a pass that packs its dump offers no copy of it elsewhere', async () => {
    const runner = await createBackupRunners({ createWorker: channelWorker }).open()
    await runner.readBundle(answerOf(fixtureBundle()), { packDump: true })
    await runner.buildWorkbook()
    await expect(runner.commandBody({ fileStem: 'ledger-x', retention: 5 })).rejects.toThrow('备份数据已打包')
  })

  it.each([
    ['a bundle', () => new Response(JSON.stringify(fixtureBundle())), { outline: true }],
    ['not modified', () => new Response(null, { status: 304 }), { same: NOT_MODIFIED }],
    ['a refusal', () => new Response('{"error":"登录已过期"}', { status: 401 }), { error: ['登录已过期', 401] }],
    ['no answer', () => Promise.reject(new TypeError('Load failed')), { error: ['无法连接中心服务，请检查网络或服务是否启动', 0] }],
  ])('the worker makes the bundle request itself: %s', async (_name, answer, expected) => {
    vi.stubGlobal('fetch', vi.fn(answer))
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    try {
      const workers = []
      const runners = createBackupRunners({ createWorker: () => workers[workers.push(channelWorker()) - 1] })
      const runner = await runners.open()
      const result = runner.fetchBundle(jsonRequest('/api/backup/bundle', { etag: 'r1' }, 'http://ledger'))
      if (expected.error) {
        const err = await result.catch((e) => e)
        expect(err).toBeInstanceOf(RequestError)
        expect([err.message, err.status]).toEqual(expected.error)
      } else if (expected.same) {
        expect(await result).toBe(expected.same)
        await runner.release()
        expect(workers[0].terminate).not.toHaveBeenCalled()
      } else {
        expect(await result).toEqual({ meta: fixtureBundle().meta, data: { orders: [] }, sql: '' })
        await runner.buildWorkbook()
        expect(new TextDecoder().decode(await runner.commandBody({ fileStem: 'f', retention: 5 }))).toContain(JSON.stringify(fixtureBundle().sql))
      }
      expect(fetch.mock.calls[0][1].headers['If-None-Match']).toBe('"r1"')
    } finally {
      vi.unstubAllGlobals()
      vi.restoreAllMocks()
    }
  })

  it('passes a step failure on with its message', async () => {
    const runner = await createBackupRunners({ createWorker: channelWorker }).open()
    const broken = fixtureBundle()
    delete broken.data.customers
    await runner.readBundle(answerOf(broken))
    const err = await runner.buildWorkbook().catch((e) => e)
    expect(err).toBeInstanceOf(Error)
    expect(err.name).toBe('TypeError')
  })
})

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { backupFileStem, createBackupScheduler, errorText, isCompleteBundle } from './scheduler.js'
import { NOT_MODIFIED } from '../ledger/request.js'

function bundle(revision, extra = {}) {
  return {
    meta: { revision, ...extra.meta },
    data: { orders: [] },
    sql: '-- QUILLORY_SQL_BACKUP\n',
    ...extra.top,
  }
}

function deferred() {
  let resolve, reject
  const promise = new Promise((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

// A scheduler over fake callbacks; `serve` says what the next fetches give.
function setup() {
  const served = []
  const calls = { fetch: 0, asked: [], workbook: [], write: [], released: [] }
  const states = []
  let writeResult = () => Promise.resolve('/home/u/Documents/Quillory/backups')
  const scheduler = createBackupScheduler({
    fetchSnapshot: ({ ifNoneMatch }) => {
      calls.fetch++
      calls.asked.push(ifNoneMatch)
      const next = served.length > 1 ? served.shift() : served[0]
      return typeof next === 'function' ? next() : Promise.resolve(next)
    },
    createWorkbook: (b) => {
      calls.workbook.push(b.meta.revision)
      return Promise.resolve(new Uint8Array([0x50, 0x4b, 3, 4]))
    },
    writeBundle: (args) => {
      calls.write.push(args)
      return writeResult(args)
    },
    onState: (s) => states.push(s),
    releaseSnapshot: (b) => calls.released.push(b?.meta?.revision),
  })
  return {
    scheduler,
    calls,
    states,
    serve: (...items) => served.splice(0, served.length, ...items),
    failWrites: (fn) => (writeResult = fn),
  }
}

beforeEach(() => {
  vi.useFakeTimers()
  vi.setSystemTime(new Date(2024, 2, 5, 8, 7, 9))
})
afterEach(() => vi.useRealTimers())

describe('createBackupScheduler', () => {
  it('writes a new revision with the four arguments and reports busy then the result', async () => {
    const t = setup()
    t.serve(bundle('r1', { meta: { file_stem: 'ledger-abc' } }))
    await t.scheduler.request()
    expect(t.calls.write).toEqual([
      { excelBytes: new Uint8Array([0x50, 0x4b, 3, 4]), sql: '-- QUILLORY_SQL_BACKUP\n', fileStem: 'ledger-abc', revision: 'r1' },
    ])
    expect(t.states).toEqual([
      { busy: true, error: '' },
      { busy: false, error: '', path: '/home/u/Documents/Quillory/backups', lastSaved: '2024/3/5 08:07:09' },
    ])
  })

  it.each([
    ['the revision is unchanged', bundle('r1')],
    ['the service answers not modified', NOT_MODIFIED],
  ])('writes nothing when %s, asking with the revision last written', async (_, second) => {
    const t = setup()
    t.serve(bundle('r1'), second)
    await t.scheduler.request()
    t.states.length = 0
    await t.scheduler.request()
    expect(t.calls.asked).toEqual([null, 'r1'])
    expect(t.calls.write).toHaveLength(1)
    expect(t.states).toEqual([{ error: '' }])
  })

  it.each([
    ['an unchanged revision', bundle('r1')],
    ['not modified', NOT_MODIFIED],
  ])('a pass that finds %s after a failure clears the error', async (_, answer) => {
    const t = setup()
    t.serve(bundle('r1'), () => Promise.reject(new Error('无法连接中心服务，请检查网络或服务是否启动')), answer)
    await t.scheduler.request()
    await t.scheduler.request()
    expect(t.states.at(-1).error).toBe('无法连接中心服务，请检查网络或服务是否启动')
    await vi.advanceTimersByTimeAsync(30000)
    expect(t.calls.fetch).toBe(3)
    expect(t.states.at(-1)).toEqual({ error: '' })
    expect(t.calls.write).toHaveLength(1)
  })

  it('merges any number of requests during a run into one further pass', async () => {
    const t = setup()
    const first = deferred()
    t.serve(() => first.promise, bundle('r2'))
    const runs = [t.scheduler.request(), t.scheduler.request(), t.scheduler.request(), t.scheduler.request()]
    await vi.advanceTimersByTimeAsync(0)
    expect(t.calls.fetch).toBe(1)
    first.resolve(bundle('r1'))
    await Promise.all(runs)
    expect(t.calls.fetch).toBe(2)
    expect(t.calls.write.map((w) => w.revision)).toEqual(['r1', 'r2'])
    // Every caller waited for the same run.
    expect(new Set(runs).size).toBe(1)
  })

  it('writes again after a forced request although the revision is unchanged', async () => {
    const t = setup()
    t.serve(bundle('r1'))
    await t.scheduler.request()
    vi.setSystemTime(new Date(2024, 2, 5, 9, 0, 0))
    await t.scheduler.request(true)
    expect(t.calls.write).toHaveLength(2)
    expect(t.states.at(-1).lastSaved).toBe('2024/3/5 09:00:00')
  })

  it('forced during a pass past its check: the extra pass writes only a changed revision', async () => {
    const t = setup()
    const write = deferred()
    t.failWrites(() => write.promise)
    t.serve(bundle('r1'))
    const run = t.scheduler.request()
    await vi.advanceTimersByTimeAsync(0)
    expect(t.calls.write).toHaveLength(1)
    t.scheduler.request(true)
    write.resolve('/p')
    await run
    expect(t.calls.fetch).toBe(2)
    expect(t.calls.write).toHaveLength(1)
  })

  it.each([
    ['sql missing', { top: { sql: undefined } }],
    ['revision empty', { meta: { revision: '' } }],
    ['orders not an array', { top: { data: { orders: {} } } }],
  ])('an incomplete bundle (%s) fails, keeps the last success and retries after 30 s', async (_, extra) => {
    const t = setup()
    t.serve(bundle('r0'))
    await t.scheduler.request()
    const saved = t.states.at(-1)
    t.states.length = 0
    t.serve(bundle('r1', extra), bundle('r1'))
    await t.scheduler.request()
    expect(t.states).toEqual([{ busy: false, error: '备份数据不完整' }])
    expect(saved.path).not.toBe('')
    await vi.advanceTimersByTimeAsync(29999)
    expect(t.calls.fetch).toBe(2)
    await vi.advanceTimersByTimeAsync(1)
    expect(t.calls.fetch).toBe(3)
    expect(t.calls.write.map((w) => w.revision)).toEqual(['r0', 'r1'])
  })

  it('a request inside the 30 seconds runs at once and drops the pending retry', async () => {
    const t = setup()
    t.serve(bundle('r1', { top: { sql: null } }), bundle('r1'))
    await t.scheduler.request()
    await vi.advanceTimersByTimeAsync(10000)
    await t.scheduler.request()
    expect(t.calls.fetch).toBe(2)
    await vi.advanceTimersByTimeAsync(60000)
    expect(t.calls.fetch).toBe(2)
  })

  it('shows command rejections as plain texts and keeps retrying every 30 seconds', async () => {
    const t = setup()
    t.failWrites(() => Promise.reject('Invalid backup filename'))
    t.serve(bundle('r1', { meta: { file_stem: 'backup-1' } }))
    await t.scheduler.request()
    expect(t.states).toEqual([
      { busy: true, error: '' },
      { busy: false, error: 'Invalid backup filename' },
    ])
    await vi.advanceTimersByTimeAsync(90000)
    expect(t.calls.write.map((w) => w.fileStem)).toEqual(['backup-1', 'backup-1', 'backup-1', 'backup-1'])
  })

  it('shows the message of a failed request or a failed workbook', async () => {
    const t = setup()
    t.serve(() => Promise.reject(Object.assign(new Error('请求失败 (502)'), { status: 502 })))
    await t.scheduler.request()
    expect(t.states.at(-1)).toEqual({ busy: false, error: '请求失败 (502)' })
  })

  it('never rejects', async () => {
    const t = setup()
    t.serve(() => {
      throw new TypeError('boom')
    })
    await expect(t.scheduler.request()).resolves.toBeUndefined()
    expect(t.states.at(-1).error).toBe('boom')
  })

  it('after stop: requests do nothing and no retry fires', async () => {
    const t = setup()
    t.serve(bundle('r1', { top: { sql: 1 } }))
    await t.scheduler.request()
    t.scheduler.stop()
    await vi.advanceTimersByTimeAsync(120000)
    await t.scheduler.request(true)
    expect(t.calls.fetch).toBe(1)
  })

  it('stop lets the pass in progress finish but starts no further pass', async () => {
    const t = setup()
    const first = deferred()
    t.serve(() => first.promise, bundle('r2'))
    const run = t.scheduler.request()
    t.scheduler.request()
    await vi.advanceTimersByTimeAsync(0)
    t.scheduler.stop()
    first.resolve(bundle('r1'))
    await run
    expect(t.calls.write.map((w) => w.revision)).toEqual(['r1'])
    expect(t.states.at(-1).busy).toBe(false)
  })

  it('releases every bundle it fetched once its pass is done, whatever the outcome', async () => {
    const t = setup()
    t.serve(bundle('r1'), bundle('r1'), bundle('r2', { top: { sql: null } }), bundle('r3'))
    await t.scheduler.request() // written
    await t.scheduler.request() // unchanged
    await t.scheduler.request() // incomplete
    t.failWrites(() => Promise.reject('Invalid backup filename'))
    await t.scheduler.request() // refused by the command
    expect(t.calls.released).toEqual(['r1', 'r1', 'r2', 'r3'])
  })
})

describe('backupFileStem', () => {
  it.each([
    [{ file_stem: 'ledger-x', revision: 'abc' }, 'ledger-x'],
    [{ file_stem: '', revision: '0123456789abcdef01' }, 'ledger-0123456789ab'],
    [{ revision: 'short' }, 'ledger-short'],
    [{}, 'ledger-1709597229000'],
  ])('%j gives %s', (meta, stem) => {
    expect(backupFileStem(meta, () => '1709597229000')).toBe(stem)
  })
})

describe('errorText', () => {
  it.each([
    [new Error('请求失败 (502)'), '请求失败 (502)'],
    [new TypeError(''), 'TypeError'],
    [Object.assign(new Error(''), { name: '' }), '未知错误'],
    ['Invalid backup filename', 'Invalid backup filename'],
    ['', '未知错误'],
    [undefined, '未知错误'],
  ])('%o shows as %j', (err, text) => {
    expect(errorText(err)).toBe(text)
  })
})

describe('isCompleteBundle', () => {
  it.each([
    [null, false],
    [{ meta: { revision: 'r' }, data: { orders: [] }, sql: '' }, true],
    [{ meta: { revision: 7 }, data: { orders: [] }, sql: '' }, false],
    [{ meta: { revision: 'r' }, sql: '' }, false],
  ])('%j is %s', (b, complete) => {
    expect(isCompleteBundle(b)).toBe(complete)
  })
})

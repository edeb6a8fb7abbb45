// @vitest-environment node
import { describe, expect, it, vi } from 'vitest'
import { createExcelBackup } from './excel-backup.js'
import { createRestoreReader } from './restore-runner.js'
import { readRestore, serveRestore } from './restore-steps.js'
import { fixtureBundle } from './fixtures.js'
import { CATALOGUE } from '../test-support/workbook-readers.js'

vi.mock('exceljs/dist/exceljs.min.js', () => import('exceljs'))

// A worker running the restore steps in this thread; `fails` makes it fail
// to load, or stop once it has said it is ready.
function fakeWorker({ fails } = {}) {
  const worker = {
    terminated: false,
    transfers: [],
    postMessage(message) {
      setTimeout(() => (fails === 'after ready' ? worker.onerror?.({ message: 'out of memory' }) : inside.onmessage({ data: message })))
    },
    terminate() {
      worker.terminated = true
    },
  }
  const inside = {
    postMessage(data, transfer = []) {
      worker.transfers.push(...transfer)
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

describe('the restore reader', () => {
  it('reads the workbook in the worker and hands back the counts and the request body', async () => {
    const bytes = await createExcelBackup(restorableBundle())
    const worker = fakeWorker()
    const loadSteps = vi.fn()
    const read = createRestoreReader({ createWorker: () => worker, loadSteps, log: quietLog() })
    const answer = await read(fileOf(bytes), CATALOGUE)
    const onPage = await readRestore(bytes, CATALOGUE)
    expect(answer).toEqual(onPage)
    expect(answer.counts).toEqual({ customers: 3, orders: 3, items: 4 })
    expect(JSON.parse(new TextDecoder().decode(answer.body)).orders.map((o) => o.order_no)).toEqual(['SO-0001', 'SO-0002', 'SO-0003'])
    // the body was handed over, not copied, and the worker ended
    expect(worker.transfers).toEqual([answer.body.buffer])
    expect(worker.terminated).toBe(true)
    expect(loadSteps).not.toHaveBeenCalled()
  })

  it('passes on the reader fault with its text and code', async () => {
    const bytes = await createExcelBackup(restorableBundle())
    const read = createRestoreReader({ createWorker: () => fakeWorker(), log: quietLog() })
    const err = await read(fileOf(bytes), []).catch((e) => e)
    expect([err.name, err.message, err.code]).toEqual(['ExcelBackupError', '无法读取商品目录，请检查网络后重试', 'INVALID_EXCEL_BACKUP'])
  })

  it.each([
    ['fails to load', () => fakeWorker({ fails: 'to load' })],
    ['cannot be made', () => { throw new Error('no module workers') }],
  ])('reads on the page when the worker %s', async (_case, createWorker) => {
    const bytes = await createExcelBackup(restorableBundle())
    const log = quietLog()
    const loadSteps = vi.fn(() => import('./restore-steps.js'))
    const answer = await createRestoreReader({ createWorker, loadSteps, log })(fileOf(bytes), CATALOGUE)
    expect(answer).toEqual(await readRestore(bytes, CATALOGUE))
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
})

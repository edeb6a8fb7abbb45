import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createLocalBackup } from './localBackup.js'
import { saveBlob } from './saveBlob.js'
import { createBackupRunners } from '../../backup/backup-runner.js'
import { createPassSteps } from '../../backup/pass-steps.js'
import { NOT_MODIFIED } from '../ledger/request.js'

vi.mock('./hostCommand.js', () => ({ loadHostCore: () => Promise.reject(new Error('no host here')) }))

const BYTES = new Uint8Array([0x50, 0x4b, 0, 255])

function bundle(meta = { revision: '0123456789abcdef01' }) {
  return { meta, data: { orders: [] }, sql: '-- QUILLORY_SQL_BACKUP\nSELECT 1;\n' }
}

function setup({ insideHost, served = bundle(), workbook = () => Promise.resolve(BYTES) }) {
  const invoke = vi.fn(() => Promise.resolve('/home/u/Documents/Quillory/backups'))
  const downloads = []
  const ledgerApi = {
    backupBundle: vi.fn(({ read }) =>
      served instanceof Error ? Promise.reject(served) : read(new Response(JSON.stringify(served)))),
  }
  const backup = createLocalBackup({
    insideHost,
    ledgerApi,
    // No worker under test: the steps run on the page, with a fake workbook.
    runners: createBackupRunners({ loadSteps: async () => ({ createPassSteps: () => createPassSteps({ build: workbook }) }) }),
    // The call arrives as JSON text; the fake host command reads its arguments back.
    loadInvoke: vi.fn(async () => ({ invokeJson: (command, body) => invoke(command, JSON.parse(new TextDecoder().decode(body))) })),
    download: (blob, name) => downloads.push({ name, type: blob.type, blob }),
  })
  return { backup, invoke, downloads, ledgerApi }
}

beforeEach(() => {
  localStorage.clear()
  // the clock the runner's reads yield by stands still too: a yield would wait
  // for a timer no test advances
  vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout', 'performance'] })
  vi.setSystemTime(new Date(2024, 2, 5, 8, 7, 9))
})
afterEach(() => vi.useRealTimers())

describe('inside the host', () => {
  it('writes through save_backup_bundle with exactly four arguments', async () => {
    const t = setup({ insideHost: true })
    t.backup.requestAutoBackup()
    await vi.advanceTimersByTimeAsync(0)
    expect(t.invoke).toHaveBeenCalledTimes(1)
    const [command, args] = t.invoke.mock.calls[0]
    expect(command).toBe('save_backup_bundle')
    expect(args).toEqual({
      excelBytes: [0x50, 0x4b, 0, 255],
      sql: '-- QUILLORY_SQL_BACKUP\nSELECT 1;\n',
      fileStem: 'ledger-0123456789ab',
      retention: 5,
    })
    expect(Array.isArray(args.excelBytes)).toBe(true)
    expect(t.backup.backupState.value).toEqual({
      busy: false,
      error: '',
      path: '/home/u/Documents/Quillory/backups',
      lastSaved: '2024/3/5 08:07:09',
    })
  })

  it('the button forces a write of an unchanged revision', async () => {
    const t = setup({ insideHost: true })
    t.backup.requestAutoBackup()
    await vi.advanceTimersByTimeAsync(0)
    t.backup.requestAutoBackup()
    await vi.advanceTimersByTimeAsync(0)
    expect(t.invoke).toHaveBeenCalledTimes(1)
    await t.backup.backupNow()
    expect(t.invoke).toHaveBeenCalledTimes(2)
  })

  it('asks with the revision it wrote; not modified writes nothing and keeps the state clean', async () => {
    const t = setup({ insideHost: true })
    const asked = []
    const served = bundle()
    t.ledgerApi.backupBundle.mockImplementation(({ read, ifNoneMatch }) => {
      asked.push(ifNoneMatch)
      return ifNoneMatch === served.meta.revision ? Promise.resolve(NOT_MODIFIED) : read(new Response(JSON.stringify(served)))
    })
    t.backup.requestAutoBackup()
    await vi.advanceTimersByTimeAsync(0)
    t.backup.requestAutoBackup()
    await vi.advanceTimersByTimeAsync(0)
    expect(asked).toEqual([null, '0123456789abcdef01'])
    expect(t.invoke).toHaveBeenCalledTimes(1)
    expect(t.backup.backupState.value.error).toBe('')
  })

  it('a new start asks with the revision written before it, and the button forgets it', async () => {
    const first = setup({ insideHost: true })
    first.backup.requestAutoBackup()
    await vi.advanceTimersByTimeAsync(0)
    expect(first.invoke).toHaveBeenCalledTimes(1)
    // the program starts again on the same ledger: nothing to write
    const again = setup({ insideHost: true })
    const asked = []
    again.ledgerApi.backupBundle.mockImplementation(({ read, ifNoneMatch }) => {
      asked.push(ifNoneMatch)
      return ifNoneMatch === '0123456789abcdef01' ? Promise.resolve(NOT_MODIFIED) : read(new Response(JSON.stringify(bundle())))
    })
    again.backup.requestAutoBackup()
    await vi.advanceTimersByTimeAsync(0)
    expect(asked).toEqual(['0123456789abcdef01'])
    expect(again.invoke).not.toHaveBeenCalled()
    // the button writes the pair again whatever was written
    again.backup.backupNow()
    await vi.advanceTimersByTimeAsync(0)
    expect(asked).toEqual(['0123456789abcdef01', null])
    expect(again.invoke).toHaveBeenCalledTimes(1)
  })

  it('outside the host nothing is remembered', async () => {
    const t = setup({ insideHost: false })
    await t.backup.backupNow()
    expect(localStorage.getItem('quillory-backup-revision')).toBeNull()
  })

  it('stop ends automatic backups', async () => {
    const t = setup({ insideHost: true })
    t.backup.stop()
    t.backup.requestAutoBackup()
    await vi.advanceTimersByTimeAsync(0)
    expect(t.invoke).not.toHaveBeenCalled()
  })
})

describe('in a plain browser', () => {
  it('auto-backup requests do nothing', async () => {
    const t = setup({ insideHost: false })
    t.backup.requestAutoBackup()
    await vi.advanceTimersByTimeAsync(60000)
    expect(t.invoke).not.toHaveBeenCalled()
    expect(t.downloads).toEqual([])
  })

  it.each([
    [{ file_stem: 'ledger-svc', revision: 'abc' }, 'ledger-svc'],
    [{ revision: '0123456789abcdef01' }, 'ledger-0123456789ab'],
    [{}, `ledger-${new Date(2024, 2, 5, 8, 7, 9).getTime()}`],
  ])('the button downloads the .sql then the .xlsx under one stem (%j)', async (meta, stem) => {
    const t = setup({ insideHost: false, served: bundle(meta) })
    await t.backup.backupNow()
    expect(t.downloads.map((d) => [d.name, d.type])).toEqual([
      [stem + '.sql', 'application/sql;charset=utf-8'],
      [stem + '.xlsx', 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet'],
    ])
    expect(await t.downloads[0].blob.text()).toBe('-- QUILLORY_SQL_BACKUP\nSELECT 1;\n')
    expect(new Uint8Array(await t.downloads[1].blob.arrayBuffer())).toEqual(BYTES)
    expect(t.backup.backupState.value).toEqual({
      busy: false,
      error: '',
      path: '已下载 SQL 和 Excel 全量备份',
      lastSaved: '2024/3/5 08:07:09',
    })
    expect(t.invoke).not.toHaveBeenCalled()
  })

  it('a failed workbook leaves the SQL download offered and shows the message', async () => {
    const t = setup({ insideHost: false, workbook: () => Promise.reject(new TypeError('bad bundle')) })
    await t.backup.backupNow()
    expect(t.downloads.map((d) => d.name)).toEqual(['ledger-0123456789ab.sql'])
    expect(t.backup.backupState.value).toMatchObject({ busy: false, error: 'bad bundle', path: '' })
  })

  it('a failed request shows its message and is not retried', async () => {
    const t = setup({ insideHost: false, served: new Error('请求失败 (500)') })
    await t.backup.backupNow()
    await vi.advanceTimersByTimeAsync(60000)
    expect(t.downloads).toEqual([])
    expect(t.backup.backupState.value).toMatchObject({ busy: false, error: '请求失败 (500)' })
  })
})

describe('saveBlob', () => {
  it('clicks a download link and revokes its URL after 60 seconds', () => {
    const create = vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:x')
    const revoke = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {})
    const clicked = []
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function () {
      clicked.push([this.getAttribute('href'), this.download])
    })
    saveBlob(new Blob(['x']), 'ledger-a.sql')
    expect(clicked).toEqual([['blob:x', 'ledger-a.sql']])
    expect(create).toHaveBeenCalledTimes(1)
    vi.advanceTimersByTime(59999)
    expect(revoke).not.toHaveBeenCalled()
    vi.advanceTimersByTime(1)
    expect(revoke).toHaveBeenCalledWith('blob:x')
    ;[create, revoke, click].forEach((s) => s.mockRestore())
  })
})

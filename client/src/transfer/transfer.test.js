import { describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import { useTransfer } from './transfer.js'
import { EXCEL_RELOADS, RESTORE_RELOADS, SQL_RELOADS } from '../app/reloads.js'
import { dumpVersionText, readSqlDump } from './sqlDump.js'
import { readSqlRestore, restoreOf } from '../../backup/restore-steps.js'

const PAYLOAD = {
  customers: [{ key: 'a\u0000', name: 'a', phone: '', address: '', notes: '' }],
  orders: [{ order_no: 'A1', items: [{}, {}] }, { order_no: 'A2', items: [{}] }],
}

function rig({ api = {}, loaders = {}, parse, download: saving, openFolder } = {}) {
  const notices = []
  const backupState = ref({ busy: false, error: '', path: '', lastSaved: '' })
  const calls = []
  const loader = (name) => loaders[name] ?? (async () => { calls.push(name) })
  const reloadAfterRestore = (kind) => Promise.allSettled(RESTORE_RELOADS[kind].map((name) => loader(name)()))
  const requestAutoBackup = vi.fn(() => calls.push('autoBackup'))
  const download = vi.fn(saving ?? (() => null))
  const releases = []
  const readRestoreFile = parse ?? vi.fn(async () => ({ ...restoreOf(structuredClone(PAYLOAD)), release: vi.fn(() => releases.push('released')) }))
  // The dump's reader as it runs on the page, with a handle that records its release.
  const readSqlRestoreFile = vi.fn(async (file) => ({ ...readSqlRestore(await file.text()), release: vi.fn(() => releases.push('released sql')) }))
  const transfer = useTransfer({
    ledgerApi: api,
    notify: (text, color, action) => notices.push(action ? [text, color, action] : [text, color]),
    reloadAfterRestore,
    requestAutoBackup,
    catalogue: () => [{ id: 1, code: 'X', name: 'x', group: '砖类' }],
    backupState,
    updateBackupState: (partial) => { backupState.value = { ...backupState.value, ...partial } },
    loadReader: async () => ({ readRestoreFile, readSqlRestoreFile }),
    download,
    openFolder,
    now: () => 1700000000000,
  })
  return { transfer, notices, backupState, calls, requestAutoBackup, download, readRestoreFile, readSqlRestoreFile, releases }
}

// The first bytes of every zip archive, enough for the fake reader.
const ZIP = new Uint8Array([0x50, 0x4b, 3, 4])

// The body of the restore the request was sent for, as the service reads it.
const sentPayload = (restore) => JSON.parse(new TextDecoder().decode(restore.body))

// A change event of a file input holding one file.
function pick(name, content) {
  const input = { files: [new File([content], name)], value: `C:\\fakepath\\${name}` }
  return { target: input }
}

const deferred = () => {
  let resolve
  const promise = new Promise((r) => { resolve = r })
  return { promise, resolve }
}

describe('Excel export', () => {
  it.each([
    ['the service name', 'ledger-20240305.xlsx', 'ledger-20240305.xlsx'],
    ['the scope fallback', '', 'ledger-export-year.xlsx'],
  ])('downloads under %s', async (_case, filename, expected) => {
    const blob = new Blob(['x'])
    const exportExcel = vi.fn(async () => ({ blob, filename }))
    const { transfer, notices, download } = rig({ api: { exportExcel } })
    transfer.state.exportScope = 'year'
    await transfer.exportExcelFile()
    expect(exportExcel).toHaveBeenCalledWith('year')
    expect(download).toHaveBeenCalledWith(blob, expected)
    expect(notices).toEqual([['Excel 已开始下载', 'success']])
    expect(transfer.state.excelExporting).toBe(false)
  })

  it('refuses a second start while running and reports failures', async () => {
    const gate = deferred()
    const exportExcel = vi.fn(() => gate.promise.then(() => { throw new Error('') }))
    const { transfer, notices } = rig({ api: { exportExcel } })
    const first = transfer.exportExcelFile()
    await transfer.exportExcelFile()
    expect(exportExcel).toHaveBeenCalledTimes(1)
    gate.resolve()
    await first
    expect(notices).toEqual([['Excel 导出失败', 'error']])
    expect(transfer.state.excelExporting).toBe(false)
  })
})

describe('Downloads inside the desktop host', () => {
  const saved = { path: '/home/u/下载/ledger-export-all (1).xlsx', folderName: '下载', fileName: 'ledger-export-all (1).xlsx' }

  it('names where the export was saved, with a button that opens the folder', async () => {
    const openFolder = vi.fn(async () => { throw new Error('') })
    const { transfer, notices } = rig({
      api: { exportExcel: async () => ({ blob: new Blob(['x']), filename: 'ledger-export-all.xlsx' }) },
      download: async () => saved,
      openFolder,
    })
    await transfer.exportExcelFile()
    const [[text, color, action]] = notices
    expect([text, color, action.text]).toEqual(['已保存到 下载/ledger-export-all (1).xlsx', 'success', '打开文件夹'])
    await action.run()
    expect(openFolder).toHaveBeenCalledTimes(1)
    expect(notices[1]).toEqual(['无法打开下载文件夹', 'error'])
  })

  it('says so when the file could not be saved, and the SQL download shows where it went', async () => {
    const failing = rig({
      api: { exportExcel: async () => ({ blob: new Blob(['x']), filename: '' }) },
      download: async () => { throw new Error('文件未能保存：No space left on device') },
    })
    await failing.transfer.exportExcelFile()
    expect(failing.notices).toEqual([['文件未能保存：No space left on device', 'error']])
    const sql = rig({ api: { exportSql: async () => ({ blob: new Blob(['--']), filename: 'a.sql' }) }, download: async () => ({ ...saved, fileName: 'a.sql' }) })
    await sql.transfer.downloadSqlBackup()
    expect(sql.backupState.value).toMatchObject({ busy: false, error: '', path: '已保存到 下载/a.sql' })
  })
})

describe('SQL download', () => {
  it('shares the backup state and falls back to a time-stamped name', async () => {
    const blob = new Blob(['--'])
    const { transfer, backupState, download, notices } = rig({ api: { exportSql: async () => ({ blob, filename: '' }) } })
    backupState.value.error = 'old'
    await transfer.downloadSqlBackup()
    expect(download).toHaveBeenCalledWith(blob, 'ledger-backup-1700000000000.sql')
    expect(backupState.value).toMatchObject({ busy: false, error: '', path: '已下载 SQL 全量备份' })
    expect(backupState.value.lastSaved).not.toBe('')
    expect(notices).toEqual([])
  })

  it('does nothing while a backup is busy; a failure lands in the backup state only', async () => {
    const exportSql = vi.fn(async () => { throw {} })
    const { transfer, backupState, notices } = rig({ api: { exportSql } })
    backupState.value.busy = true
    await transfer.downloadSqlBackup()
    expect(exportSql).not.toHaveBeenCalled()
    backupState.value.busy = false
    await transfer.downloadSqlBackup()
    expect(backupState.value).toMatchObject({ busy: false, error: 'SQL 备份下载失败' })
    expect(notices).toEqual([])
  })
})

describe('Excel restore', () => {
  it('reads the picked file, empties the input and opens the confirmation each time', async () => {
    const { transfer, readRestoreFile } = rig()
    for (let i = 0; i < 2; i++) {
      const event = pick('backup.xlsx', ZIP)
      await transfer.readExcelRestoreFile(event)
      expect(event.target.value).toBe('')
      expect(transfer.state.excelDialogOpen).toBe(true)
      transfer.state.excelDialogOpen = false
    }
    const [file, products] = readRestoreFile.mock.calls[0]
    expect([...new Uint8Array(await file.arrayBuffer())]).toEqual([0x50, 0x4b, 3, 4])
    expect(products).toEqual([{ id: 1, code: 'X', name: 'x', group: '砖类' }])
    expect(transfer.state.pendingExcelRestore.fileName).toBe('backup.xlsx')
    expect(transfer.excelItemCount()).toBe(3)
  })

  it.each([
    ['the reader message', Object.assign(new Error('缺少“订单汇总”工作表'), { code: 'INVALID_EXCEL_BACKUP' }), '缺少“订单汇总”工作表'],
    // a worker that stopped answers nothing
    ['the fallback', new Error(''), '备份文件解析失败：读取意外中止，文件可能过大或已损坏'],
    // an engine's or library's own text never reaches the screen
    ['the fallback for an English text', new Error('Corrupted zip: can\u2019t find end of central directory'), '备份文件解析失败：读取意外中止，文件可能过大或已损坏'],
    ['the fallback for a script fault', new TypeError('undefined is not an object (evaluating \'this.parser.model\')'), '备份文件解析失败：读取意外中止，文件可能过大或已损坏'],
    ['that a file gone or locked cannot be read', Object.assign(new Error('The requested file could not be read'), { name: 'NotReadableError' }), '无法读取所选文件，请确认文件仍在原处并且可以打开'],
  ])('a refused workbook shows %s and opens nothing', async (_case, error, message) => {
    const { transfer, notices } = rig({ parse: async () => { throw error } })
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const event = pick('bad.xlsx', ZIP)
    await transfer.readExcelRestoreFile(event)
    expect(notices).toEqual([[message, 'error']])
    expect(transfer.state.excelDialogOpen).toBe(false)
    expect(transfer.state.pendingExcelRestore).toBe(null)
    expect(event.target.value).toBe('')
    warn.mockRestore()
  })

  it('a file that is not a zip is refused before it is read', async () => {
    const { transfer, notices, readRestoreFile } = rig()
    await transfer.readExcelRestoreFile(pick('notes.xlsx', 'hello, not a workbook'))
    // an old .xls file or a workbook locked with a password is a compound file
    await transfer.readExcelRestoreFile(pick('old.xls', new Uint8Array([0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1])))
    expect(notices).toEqual([
      ['文件不是有效的 Excel 工作簿', 'error'],
      ['这是旧版 Excel（.xls）文件或设置了打开密码的工作簿，请在表格软件中另存为不加密的 .xlsx 文件后再恢复', 'error'],
    ])
    expect(readRestoreFile).not.toHaveBeenCalled()
  })

  it('shows the share read while a workbook is read, and nothing once it is', async () => {
    const gate = deferred()
    const seen = []
    const parse = vi.fn(async (_file, _products, { onProgress }) => {
      onProgress(0.25)
      seen.push(transfer.excelReadingText())
      await gate.promise
      return { ...restoreOf(structuredClone(PAYLOAD)), release() {} }
    })
    const { transfer } = rig({ parse })
    expect(transfer.excelReadingText()).toBe('')
    const reading = transfer.readExcelRestoreFile(pick('a.xlsx', ZIP))
    await vi.waitFor(() => expect(seen).toEqual(['正在读取备份文件… 25%']))
    gate.resolve()
    await reading
    expect([transfer.state.excelReading, transfer.excelReadingText(), transfer.state.excelDialogOpen]).toEqual([null, '', true])
  })

  it('releases the read workbook when the confirmation closes, another is picked, or the restore is done', async () => {
    const restoreExcel = vi.fn(async () => ({ data: { orders: 2, customers: 1 } }))
    const { transfer, releases } = rig({ api: { restoreExcel } })
    await transfer.readExcelRestoreFile(pick('a.xlsx', ZIP))
    transfer.closeExcelRestore()
    expect([releases.length, transfer.state.pendingExcelRestore]).toEqual([1, null])
    await transfer.readExcelRestoreFile(pick('a.xlsx', ZIP))
    await transfer.readExcelRestoreFile(pick('b.xlsx', ZIP))
    expect([releases.length, transfer.state.pendingExcelRestore.fileName]).toEqual([2, 'b.xlsx'])
    await transfer.confirmExcelRestore()
    expect(releases.length).toBe(3)
  })

  it('ignores a change without a file', async () => {
    const { transfer, readRestoreFile } = rig()
    await transfer.readExcelRestoreFile({ target: { files: [], value: '' } })
    expect(readRestoreFile).not.toHaveBeenCalled()
  })

  it('restores, reloads the screens together, then asks for a backup', async () => {
    const restoreExcel = vi.fn(async () => ({ data: { orders: 2, customers: 1 } }))
    const { transfer, notices, calls } = rig({ api: { restoreExcel } })
    await transfer.readExcelRestoreFile(pick('b.xlsx', ZIP))
    await transfer.confirmExcelRestore()
    expect(restoreExcel).toHaveBeenCalledTimes(1)
    expect(sentPayload(restoreExcel.mock.calls[0][0])).toEqual(PAYLOAD)
    expect(notices).toEqual([['已恢复 2 笔订单、1 位客户', 'success']])
    expect(calls).toEqual([...EXCEL_RELOADS, 'autoBackup'])
    expect(transfer.state).toMatchObject({ excelDialogOpen: false, pendingExcelRestore: null, excelRestoring: false })
  })

  it('takes the counts from an unwrapped answer and warns after a failed reload', async () => {
    const { transfer, notices, calls } = rig({
      api: { restoreExcel: async () => ({ orders: 5 }) },
      loaders: { loadSettings: async () => { throw new Error('offline') } },
    })
    await transfer.readExcelRestoreFile(pick('b.xlsx', ZIP))
    await transfer.confirmExcelRestore()
    expect(notices).toEqual([
      ['已恢复 5 笔订单、0 位客户', 'success'],
      ['数据已恢复，但页面刷新失败，请手动刷新', 'warning'],
    ])
    expect(calls.at(-1)).toBe('autoBackup')
  })

  it('keeps the confirmation and its payload after a failed request, so it can be sent again', async () => {
    const restoreExcel = vi.fn()
      .mockRejectedValueOnce(new Error('订单号重复'))
      .mockRejectedValueOnce({})
      .mockResolvedValueOnce({ data: { orders: 2, customers: 1 } })
    const { transfer, notices, requestAutoBackup } = rig({ api: { restoreExcel } })
    await transfer.readExcelRestoreFile(pick('b.xlsx', ZIP))
    await transfer.confirmExcelRestore()
    await transfer.confirmExcelRestore()
    expect(notices).toEqual([['订单号重复', 'error'], ['数据恢复失败，原数据未改变', 'error']])
    expect(transfer.state.excelDialogOpen).toBe(true)
    expect(transfer.excelItemCount()).toBe(3)
    expect(requestAutoBackup).not.toHaveBeenCalled()
    await transfer.confirmExcelRestore()
    expect(restoreExcel.mock.calls.map((c) => sentPayload(c[0]))).toEqual([PAYLOAD, PAYLOAD, PAYLOAD])
    expect(transfer.state.excelDialogOpen).toBe(false)
  })

  it('sends once while running, and nothing when nothing is pending', async () => {
    const gate = deferred()
    const restoreExcel = vi.fn(() => gate.promise)
    const { transfer } = rig({ api: { restoreExcel } })
    await transfer.confirmExcelRestore()
    expect(restoreExcel).not.toHaveBeenCalled()
    await transfer.readExcelRestoreFile(pick('b.xlsx', ZIP))
    const first = transfer.confirmExcelRestore()
    await transfer.confirmExcelRestore()
    expect(restoreExcel).toHaveBeenCalledTimes(1)
    gate.resolve({})
    await first
  })
})

const DUMP = '-- QUILLORY_SQL_BACKUP\n-- schema_version: 1\n-- revision: 0123456789ABCDEF01\nSELECT 1;\n'

describe('SQL dump check', () => {
  it.each([
    ['the marker and both lines', DUMP, { schema: '1', revision: '0123456789ABCDEF01' }],
    ['spaced lines', '-- QUILLORY_SQL_BACKUP\n  -- schema_version:  7 \n\t-- REVISION:\tab12 \n', { schema: '7', revision: 'ab12' }],
    ['no schema or revision', '-- QUILLORY_SQL_BACKUP\n-- schema_version: x1\n-- revision: xyz\n', { schema: '', revision: '' }],
  ])('reads %s', (_case, text, expected) => {
    expect(readSqlDump(text)).toEqual(expected)
  })

  it.each([
    ['a CR LF first line', DUMP.replace('\n', '\r\n')],
    ['a leading blank line', `\n${DUMP}`],
    ['another file', 'SELECT 1;\n'],
    ['the marker without a line feed', '-- QUILLORY_SQL_BACKUP'],
  ])('refuses %s', (_case, text) => {
    expect(() => readSqlDump(text)).toThrow('请选择本系统生成的 SQL 备份文件')
  })

  it.each([
    [{ schema: '1', revision: '0123456789abcdef01' }, '版本：1 · 0123456789ab'],
    [{ schema: '', revision: 'abc' }, '版本：未知 · abc'],
    [{ schema: '2', revision: '' }, '版本：2 · 未读取到修订号'],
  ])('shows the version of %j', (dump, text) => {
    expect(dumpVersionText(dump)).toBe(text)
  })
})

describe('SQL restore', () => {
  it('reads the dump, restores it and reloads every list', async () => {
    const restoreSql = vi.fn(async () => ({ data: { counts: { orders: 4 } } }))
    const { transfer, notices, calls, releases } = rig({ api: { restoreSql } })
    const event = pick('ledger.sql', DUMP)
    await transfer.readSqlRestoreFile(event)
    expect(event.target.value).toBe('')
    expect(transfer.state.pendingSqlRestore).toMatchObject({ fileName: 'ledger.sql', schema: '1', revision: '0123456789ABCDEF01' })
    expect(transfer.state.sqlDialogOpen).toBe(true)
    const { restore } = transfer.state.pendingSqlRestore
    await transfer.confirmSqlRestore()
    expect(restoreSql).toHaveBeenCalledWith(restore)
    // The body is the dump as the service reads it; the handle is released once it restored.
    expect(sentPayload(restore)).toEqual({ sql: DUMP })
    expect(releases).toEqual(['released sql'])
    expect(notices).toEqual([['SQL 已恢复：4 笔订单', 'success']])
    expect(calls).toEqual([...SQL_RELOADS, 'autoBackup'])
    expect(transfer.state).toMatchObject({ sqlDialogOpen: false, pendingSqlRestore: null, sqlRestoring: false })
  })

  it('refuses a foreign file with a notice and opens nothing', async () => {
    const { transfer, notices } = rig()
    await transfer.readSqlRestoreFile(pick('x.sql', '\r\n-- QUILLORY_SQL_BACKUP\n'))
    expect(notices).toEqual([['请选择本系统生成的 SQL 备份文件', 'error']])
    expect(transfer.state.sqlDialogOpen).toBe(false)
  })

  it.each([
    ['that the dump is too large', new RangeError('Invalid string length'), 'SQL 备份文件过大，无法读取'],
    ['that a file gone or locked cannot be read', Object.assign(new Error('The requested file could not be read'), { name: 'NotReadableError' }), '无法读取所选文件，请确认文件仍在原处并且可以打开'],
    ['the fallback for any other text', new TypeError('Load failed'), 'SQL 备份文件读取失败'],
  ])('a dump that cannot be read shows %s', async (_case, error, message) => {
    const { transfer, notices, readSqlRestoreFile } = rig()
    readSqlRestoreFile.mockImplementationOnce(async () => { throw error })
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    await transfer.readSqlRestoreFile(pick('x.sql', DUMP))
    expect(notices).toEqual([[message, 'error']])
    expect(transfer.state.sqlDialogOpen).toBe(false)
    warn.mockRestore()
  })

  it('keeps the confirmation on failure and warns after a failed reload', async () => {
    const restoreSql = vi.fn().mockRejectedValueOnce({}).mockResolvedValueOnce({ counts: { orders: 9 } })
    const { transfer, notices } = rig({ api: { restoreSql }, loaders: { loadOrders: async () => { throw new Error('x') } } })
    await transfer.readSqlRestoreFile(pick('x.sql', DUMP))
    await transfer.confirmSqlRestore()
    expect(transfer.state.sqlDialogOpen).toBe(true)
    await transfer.confirmSqlRestore()
    expect(notices).toEqual([
      ['SQL 恢复失败，原数据未改变', 'error'],
      // counts only count inside `data`
      ['SQL 已恢复：0 笔订单', 'success'],
      ['SQL 已恢复，但页面刷新失败，请手动刷新', 'warning'],
    ])
  })
})

describe('visibility confirmations', () => {
  it('close the Excel confirmation before the SQL one, dropping its file', async () => {
    const { transfer, releases } = rig()
    await transfer.readExcelRestoreFile(pick('b.xlsx', ZIP))
    await transfer.readSqlRestoreFile(pick('x.sql', DUMP))
    const closeFirstOpen = () => transfer.confirmations.find((c) => c.isOpen())?.close()
    closeFirstOpen()
    expect(transfer.state).toMatchObject({ excelDialogOpen: false, pendingExcelRestore: null, sqlDialogOpen: true })
    closeFirstOpen()
    expect(transfer.state).toMatchObject({ sqlDialogOpen: false, pendingSqlRestore: null })
    expect(releases).toEqual(['released', 'released sql'])
  })
})

// Exports and restores of the backup panel: the Excel export, the SQL dump
// download, and the two restores, each read and checked on the client (off
// the page, in the restore worker), confirmed by the user and followed by a
// reload of the screens.
import { markRaw, reactive } from 'vue'
import { dataOrAnswer } from '../ledger/answers.js'
import { INVALID_EXCEL_BACKUP } from '../../backup/excel-restore-error.js'
import { INVALID_SQL_BACKUP } from './sqlDump.js'
import { saveBlob, loadHostDownloads } from '../autoBackup/saveBlob.js'
import { localTimeText } from '../autoBackup/scheduler.js'

export const EXPORT_SCOPES = Object.freeze([
  { value: 'month_unpaid', title: '本月销售 + 全部未付款' },
  { value: 'all', title: '全部数据' },
  { value: 'year', title: '本年度数据' },
  { value: 'month', title: '本月数据' },
  { value: 'unpaid', title: '未付款数据' },
])

export const loadRestoreReader = () => import('../../backup/restore-runner.js')

const messageOf = (err, fallback) => {
  const message = err?.message
  return message === undefined || message === null || message === '' ? fallback : String(message)
}

export const NOT_A_WORKBOOK = '文件不是有效的 Excel 工作簿'
export const OLD_OR_LOCKED_WORKBOOK = '这是旧版 Excel（.xls）文件或设置了打开密码的工作簿，请在表格软件中另存为不加密的 .xlsx 文件后再恢复'
export const FILE_UNREADABLE = '无法读取所选文件，请确认文件仍在原处并且可以打开'
export const WORKBOOK_READ_STOPPED = '备份文件解析失败：读取意外中止，文件可能过大或已损坏'
export const DUMP_TOO_LARGE = 'SQL 备份文件过大，无法读取'

// A workbook is a zip archive: local file header "PK\x03\x04" (or the end
// record of an empty one). An old .xls file, or a workbook locked with a
// password, is a compound file instead.
function isZip(bytes) {
  return bytes.length >= 4 && bytes[0] === 0x50 && bytes[1] === 0x4b
    && ((bytes[2] === 3 && bytes[3] === 4) || (bytes[2] === 5 && bytes[3] === 6))
}
const isCompoundFile = (bytes) => bytes.length >= 4 && bytes[0] === 0xd0 && bytes[1] === 0xcf && bytes[2] === 0x11 && bytes[3] === 0xe0

// What a pick shows of a failure: the reader's own messages say what is
// wrong with the file; the engine's texts (English, or none when the
// worker stopped) go to the console, and the screen says what it can.
function pickFault(err, { code, fallback, tooLarge }) {
  if (err?.code === code && err?.message) return err.message
  console.warn('the picked file could not be read:', err)
  if (err?.name === 'NotReadableError' || err?.name === 'NotFoundError') return FILE_UNREADABLE
  if (tooLarge && err?.name === 'RangeError') return tooLarge
  return fallback
}

// The reader answers the confirmation's counts and the restore that sends the request.
async function readWorkbook(readRestoreFile, file, products, onProgress) {
  const head = new Uint8Array(await file.slice(0, 4).arrayBuffer())
  if (isCompoundFile(head)) throw Object.assign(new Error(OLD_OR_LOCKED_WORKBOOK), { code: INVALID_EXCEL_BACKUP })
  if (!isZip(head)) throw Object.assign(new Error(NOT_A_WORKBOOK), { code: INVALID_EXCEL_BACKUP })
  return readRestoreFile(file, products, { onProgress })
}

// Takes the first picked file of a change event and always empties the input,
// so that picking the same file again fires another change.
async function withPickedFile(event, handle) {
  const input = event?.target
  const file = input?.files?.[0]
  try {
    if (file) await handle(file)
  } finally {
    if (input) input.value = ''
  }
}

// deps: ledgerApi, notify, reloadAfterRestore("excel" | "sql") answering the
// loaders' settled results, requestAutoBackup(), catalogue(), backupState
// (ref), updateBackupState(partial); loadReader, download (answering where
// the desktop host saved the file, or null) and openFolder are replaceable
// for tests.
export function useTransfer(deps) {
  const { ledgerApi, notify, requestAutoBackup, catalogue } = deps
  const loadReader = deps.loadReader ?? loadRestoreReader
  const download = deps.download ?? saveBlob
  const openFolder = deps.openFolder ?? (async () => (await loadHostDownloads()).openDownloadsFolder())
  const savedText = (saved) => `已保存到 ${saved.folderName}/${saved.fileName}`
  const now = deps.now ?? (() => Date.now())

  const state = reactive({
    exportScope: 'month_unpaid',
    excelExporting: false,
    pendingExcelRestore: null,
    excelDialogOpen: false,
    excelRestoring: false,
    // The share of a picked workbook read so far, while it is read; else null.
    excelReading: null,
    pendingSqlRestore: null,
    sqlDialogOpen: false,
    sqlRestoring: false,
  })
  // The hidden file inputs, set by the component that renders them.
  const inputs = { excel: null, sql: null }

  async function exportExcelFile() {
    if (state.excelExporting) return
    state.excelExporting = true
    const scope = state.exportScope
    try {
      const { blob, filename } = await ledgerApi.exportExcel(scope)
      const saved = await download(blob, filename || `ledger-export-${scope}.xlsx`)
      if (!saved) notify('Excel 已开始下载', 'success')
      else {
        const run = () => openFolder().catch((err) => notify(messageOf(err, '无法打开下载文件夹'), 'error'))
        notify(savedText(saved), 'success', { text: '打开文件夹', run })
      }
    } catch (err) {
      notify(messageOf(err, 'Excel 导出失败'), 'error')
    } finally {
      state.excelExporting = false
    }
  }

  async function downloadSqlBackup() {
    if (deps.backupState.value.busy) return
    deps.updateBackupState({ busy: true, error: '' })
    try {
      const { blob, filename } = await ledgerApi.exportSql()
      const saved = await download(blob, filename || `ledger-backup-${now()}.sql`)
      deps.updateBackupState({ path: saved ? savedText(saved) : '已下载 SQL 全量备份', lastSaved: localTimeText() })
    } catch (err) {
      deps.updateBackupState({ error: messageOf(err, 'SQL 备份下载失败') })
    } finally {
      deps.updateBackupState({ busy: false })
    }
  }

  // Reloads the restored screens together; answers whether one failed.
  async function reloadAfterRestore(kind) {
    const results = await deps.reloadAfterRestore(kind)
    try { requestAutoBackup() } catch { /* the backup status shows its own trouble */ }
    return results.some((r) => r.status === 'rejected')
  }

  function readExcelRestoreFile(event) {
    return withPickedFile(event, async (file) => {
      state.excelReading = 0
      try {
        const { readRestoreFile } = await loadReader()
        const restore = await readWorkbook(readRestoreFile, file, [...catalogue()], (share) => { state.excelReading = share })
        dropExcelRestore()
        state.pendingExcelRestore = { fileName: file.name, counts: restore.counts, restore: markRaw(restore) }
        state.excelDialogOpen = true
      } catch (err) {
        notify(pickFault(err, { code: INVALID_EXCEL_BACKUP, fallback: WORKBOOK_READ_STOPPED }), 'error')
      } finally {
        state.excelReading = null
      }
    })
  }

  // A picked workbook's reader holds its body until the restore is sent or dropped.
  function dropExcelRestore() {
    state.pendingExcelRestore?.restore.release()
    state.pendingExcelRestore = null
  }

  function closeExcelRestore() {
    state.excelDialogOpen = false
    dropExcelRestore()
  }

  // Sends a pending restore once; a failure keeps it pending and its
  // confirmation open, so that it can be confirmed again.
  async function runRestore({ pending, running, send, failText, close, doneText, kind, reloadFailText }) {
    if (!state[pending] || state[running]) return
    state[running] = true
    try {
      let answer
      try {
        answer = await send(state[pending])
      } catch (err) {
        notify(messageOf(err, failText), 'error')
        return
      }
      close()
      notify(doneText(answer), 'success')
      if (await reloadAfterRestore(kind)) notify(reloadFailText, 'warning')
    } finally {
      state[running] = false
    }
  }

  const confirmExcelRestore = () => runRestore({
    pending: 'pendingExcelRestore',
    running: 'excelRestoring',
    send: (p) => ledgerApi.restoreExcel(p.restore),
    failText: '数据恢复失败，原数据未改变',
    close: closeExcelRestore,
    doneText: (answer) => {
      const counts = dataOrAnswer(answer) ?? {}
      return `已恢复 ${counts.orders ?? 0} 笔订单、${counts.customers ?? 0} 位客户`
    },
    kind: 'excel',
    reloadFailText: '数据已恢复，但页面刷新失败，请手动刷新',
  })

  // The dump is read, and its request's body made, in the restore worker.
  function readSqlRestoreFile(event) {
    return withPickedFile(event, async (file) => {
      try {
        const { readSqlRestoreFile: read } = await loadReader()
        const restore = await read(file)
        dropSqlRestore()
        const { schema, revision } = restore.dump
        state.pendingSqlRestore = { fileName: file.name, schema, revision, restore: markRaw(restore) }
        state.sqlDialogOpen = true
      } catch (err) {
        notify(pickFault(err, { code: INVALID_SQL_BACKUP, fallback: 'SQL 备份文件读取失败', tooLarge: DUMP_TOO_LARGE }), 'error')
      }
    })
  }

  function dropSqlRestore() {
    state.pendingSqlRestore?.restore.release()
    state.pendingSqlRestore = null
  }

  function closeSqlRestore() {
    state.sqlDialogOpen = false
    dropSqlRestore()
  }

  const confirmSqlRestore = () => runRestore({
    pending: 'pendingSqlRestore',
    running: 'sqlRestoring',
    send: (p) => ledgerApi.restoreSql(p.restore),
    failText: 'SQL 恢复失败，原数据未改变',
    close: closeSqlRestore,
    doneText: (answer) => `SQL 已恢复：${answer?.data?.counts?.orders ?? 0} 笔订单`,
    kind: 'sql',
    reloadFailText: 'SQL 已恢复，但页面刷新失败，请手动刷新',
  })

  return reactive({
    state,
    inputs,
    backupState: () => deps.backupState.value,
    excelItemCount: () => (state.pendingExcelRestore ? state.pendingExcelRestore.counts.items : 0),
    excelReadingText: () => (state.excelReading === null ? '' : `正在读取备份文件… ${Math.floor(state.excelReading * 100)}%`),
    pickExcelFile: () => inputs.excel?.click(),
    pickSqlFile: () => inputs.sql?.click(),
    exportExcelFile,
    downloadSqlBackup,
    readExcelRestoreFile,
    confirmExcelRestore,
    closeExcelRestore,
    readSqlRestoreFile,
    confirmSqlRestore,
    closeSqlRestore,
    // Closed, the first open one, on a visibility change.
    confirmations: [
      { isOpen: () => state.excelDialogOpen, close: closeExcelRestore },
      { isOpen: () => state.sqlDialogOpen, close: closeSqlRestore },
    ],
  })
}

// The root component's local backup: the backup state, the one scheduler,
// the auto-backup request and the backup button's handler.
import { ref } from 'vue'
import { backupFileStem, createBackupScheduler, errorText, localTimeText } from './scheduler.js'
import { saveBlob } from './saveBlob.js'
import { loadHostCore } from './hostCommand.js'
import { toByteArray } from './byteArray.js'
import { insideHost as hostPresent } from '../host/presence.js'

export const BACKUP_RETENTION = 5
export const SQL_TYPE = 'application/sql;charset=utf-8'
export const XLSX_TYPE = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet'

export const loadExcelBackupModule = () => import('../../backup/excel-backup.js')

export function emptyBackupState() {
  return { busy: false, error: '', path: '', lastSaved: '' }
}

export function createLocalBackup({
  ledgerApi,
  insideHost = hostPresent(),
  loadWriter = loadExcelBackupModule,
  loadInvoke = loadHostCore,
  download = saveBlob,
} = {}) {
  const backupState = ref(emptyBackupState())
  const updateBackupState = (partial) => {
    backupState.value = { ...backupState.value, ...partial }
  }

  const createWorkbook = async (bundle) => (await loadWriter()).createExcelBackup(bundle)

  const backupScheduler = createBackupScheduler({
    fetchSnapshot: () => ledgerApi.backupBundle(),
    createWorkbook,
    writeBundle: async ({ excelBytes, sql, fileStem }) => {
      const { invoke } = await loadInvoke()
      return invoke('save_backup_bundle', {
        excelBytes: toByteArray(excelBytes),
        sql,
        fileStem,
        retention: BACKUP_RETENTION,
      })
    },
    onState: updateBackupState,
  })

  function requestAutoBackup() {
    if (insideHost) backupScheduler.request()
  }

  async function downloadBackup() {
    updateBackupState({ busy: true, error: '' })
    try {
      const [writer, bundle] = await Promise.all([loadWriter(), ledgerApi.backupBundle()])
      const stem = backupFileStem(bundle?.meta, () => String(Date.now()))
      download(new Blob([String(bundle?.sql ?? '')], { type: SQL_TYPE }), stem + '.sql')
      const bytes = await writer.createExcelBackup(bundle)
      download(new Blob([bytes], { type: XLSX_TYPE }), stem + '.xlsx')
      updateBackupState({ path: '已下载 SQL 和 Excel 全量备份', lastSaved: localTimeText() })
    } catch (err) {
      updateBackupState({ error: errorText(err) })
    } finally {
      updateBackupState({ busy: false })
    }
  }

  function backupNow() {
    if (insideHost) return backupScheduler.request(true)
    return downloadBackup()
  }

  return {
    insideHost,
    backupState,
    updateBackupState,
    backupScheduler,
    requestAutoBackup,
    backupNow,
    stop: () => backupScheduler.stop(),
  }
}

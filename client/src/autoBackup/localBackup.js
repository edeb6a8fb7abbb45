// The root component's local backup: the backup state, the one scheduler,
// the auto-backup request and the backup button's handler.
import { ref } from 'vue'
import { backupFileStem, createBackupScheduler, errorText, localTimeText } from './scheduler.js'
import { saveBlob } from './saveBlob.js'
import { loadHostCore } from './hostCommand.js'
import { createBackupRunners } from '../../backup/backup-runner.js'
import { hostFrameType, insideHost as hostPresent } from '../host/presence.js'
import { NOT_MODIFIED } from '../ledger/request.js'

export const BACKUP_RETENTION = 5
export const SQL_TYPE = 'application/sql;charset=utf-8'
export const XLSX_TYPE = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet'

// The revision of the newest pair this program wrote, kept across starts:
// a start whose ledger is still that revision has nothing to write.
export const WRITTEN_REVISION_KEY = 'quillory-backup-revision'

export function writtenRevision(storage) {
  return {
    get() {
      try {
        return storage?.getItem(WRITTEN_REVISION_KEY) || null
      } catch {
        return null
      }
    },
    set(revision) {
      try {
        if (revision) storage?.setItem(WRITTEN_REVISION_KEY, revision)
        else storage?.removeItem(WRITTEN_REVISION_KEY)
      } catch { /* a full or closed storage writes again next start */ }
    },
  }
}

function pageStorage() {
  try {
    return globalThis.localStorage ?? null
  } catch {
    return null
  }
}

export function emptyBackupState() {
  return { busy: false, error: '', path: '', lastSaved: '' }
}

export function createLocalBackup({
  ledgerApi,
  insideHost = hostPresent(),
  runners = createBackupRunners(),
  loadInvoke = loadHostCore,
  download = saveBlob,
  storage = pageStorage(),
  frameType = hostFrameType(),
} = {}) {
  const backupState = ref(emptyBackupState())
  // Whether the host takes the backup call as a call frame.
  const frames = insideHost && frameType !== null
  const updateBackupState = (partial) => {
    backupState.value = { ...backupState.value, ...partial }
  }

  // The bundle's data stays with its pass runner (in the backup worker when
  // one starts); the page gets the outline, which carries the runner along.
  // `options` go to the runner's reading: a pass for a host that takes call
  // frames packs the dump as it arrives.
  async function readPass(opening, ifNoneMatch, options = {}) {
    const runner = await opening
    // A worker makes the request itself; the page never holds the bundle.
    if (runner.inWorker) return runner.fetchBundle(ledgerApi.bundleRequest({ ifNoneMatch }), options)
    return ledgerApi.backupBundle({ ifNoneMatch, read: (answer) => runner.readBundle(answer, options) })
  }

  async function fetchPass({ ifNoneMatch } = {}) {
    const opening = runners.open()
    try {
      const outline = await readPass(opening, ifNoneMatch, { packDump: frames })
      if (outline === NOT_MODIFIED) {
        opening.then((r) => r.release(), () => {})
        return NOT_MODIFIED
      }
      return { ...outline, runner: await opening }
    } catch (err) {
      opening.then((r) => r.release(), () => {})
      throw err
    }
  }

  const backupScheduler = createBackupScheduler({
    fetchSnapshot: fetchPass,
    // The workbook stays with the runner too, which stands for it below.
    createWorkbook: async ({ runner }) => {
      await runner.buildWorkbook()
      return runner
    },
    // From the worker the call goes to the host directly: its hundreds of
    // megabytes at a five-year ledger never come to the page.
    // A host that takes call frames is called from where the steps run,
    // the page included: the dump is packed there.
    writeBundle: async ({ excelBytes: runner, fileStem }) => {
      const args = { fileStem, retention: BACKUP_RETENTION }
      const core = await loadInvoke()
      if ((runner.inWorker || frames) && core.hostCallSettings) return runner.saveBundle({ ...args, host: core.hostCallSettings() })
      return core.invokeJson('save_backup_bundle', await runner.commandBody(args))
    },
    releaseSnapshot: ({ runner }) => runner.release(),
    onState: updateBackupState,
    written: insideHost ? writtenRevision(storage) : null,
  })

  function requestAutoBackup() {
    if (insideHost) backupScheduler.request()
  }

  async function downloadBackup() {
    updateBackupState({ busy: true, error: '' })
    const opening = runners.open()
    try {
      const outline = await readPass(opening)
      const runner = await opening
      const stem = backupFileStem(outline.meta, () => String(Date.now()))
      download(await runner.sqlBlob(SQL_TYPE), stem + '.sql')
      download(await runner.workbookBlob(XLSX_TYPE), stem + '.xlsx')
      updateBackupState({ path: '已下载 SQL 和 Excel 全量备份', lastSaved: localTimeText() })
    } catch (err) {
      updateBackupState({ error: errorText(err) })
    } finally {
      opening.then((r) => r.release(), () => {})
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

// The local backup in App: the auto-backup hook every trigger calls, the
// stop on unmount, and what the backup panels show.
import { reactive } from 'vue'
import { useFeatureContext } from '../app/context.js'
import { insideHost } from '../host/presence.js'
import { createLocalBackup } from './localBackup.js'

export function connect(app) {
  const backup = createLocalBackup({ ledgerApi: app.ledgerApi, insideHost: insideHost(app.win) })
  return {
    context: reactive({
      backupState: backup.backupState,
      updateBackupState: backup.updateBackupState,
      insideHost: backup.insideHost,
      backupNow: backup.backupNow,
    }),
    hooks: { requestAutoBackup: backup.requestAutoBackup, stopBackup: backup.stop },
  }
}

export const useAutoBackupContext = () => useFeatureContext('autoBackup')

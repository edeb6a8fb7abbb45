// The exports and restores in App: the backup state they share with the
// backup status, the product catalogue the reader matches against, and the
// two restore confirmations a visibility change closes.
import { toRef } from 'vue'
import { useFeatureContext } from '../app/context.js'
import { useTransfer } from './transfer.js'

export function connect(app) {
  const { sales, autoBackup } = app.features
  const transfer = useTransfer({
    ledgerApi: app.ledgerApi,
    notify: app.notify,
    reloadAfterRestore: app.reloadAfterRestore,
    requestAutoBackup: app.requestAutoBackup,
    catalogue: () => sales.catalogue,
    backupState: toRef(autoBackup, 'backupState'),
    updateBackupState: autoBackup.updateBackupState,
  })
  return { context: transfer, confirmations: transfer.confirmations }
}

export const useTransferContext = () => useFeatureContext('transfer')

// Plugs the exports and restores into App's core: the shared backup state,
// the product catalogue the reader matches against, and the two restore
// confirmations that a visibility change closes before any other.
import { createTransfer } from './transfer.js'

export function connectTransfer(app, { backup, catalogue, ...overrides }) {
  const transfer = createTransfer({
    ledgerApi: app.ledgerApi,
    notify: app.notify,
    loader: (name) => app.loaders[name],
    requestAutoBackup: () => app.requestAutoBackup(),
    catalogue: () => catalogue,
    backupState: backup.backupState,
    updateBackupState: backup.updateBackupState,
    ...overrides,
  })
  app.visibilityConfirmations.unshift(...transfer.visibilityConfirmations)
  app.transfer = transfer
  return transfer
}

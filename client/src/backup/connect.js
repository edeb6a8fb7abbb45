// Plugs the local backup into App's core: the auto-backup hook every trigger
// calls, the stop on unmount, and what the backup panels show.
import { insideHost } from '../app/host.js'
import { createLocalBackup } from './localBackup.js'

export function connectBackup(app, { win = window } = {}) {
  const backup = createLocalBackup({ ledgerApi: app.ledgerApi, insideHost: insideHost(win) })
  app.hooks.requestAutoBackup = backup.requestAutoBackup
  app.hooks.stopBackup = backup.stop
  app.backup = backup
  return backup
}

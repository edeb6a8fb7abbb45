// The operation log in App: its loader and the list both layouts show.
import { useOperationLogs } from './useOperationLogs.js'

export function connect(app) {
  const logs = useOperationLogs({ ledgerApi: app.ledgerApi, notify: app.notify })
  return { context: logs, loaders: { loadOperationLogs: logs.loadOperationLogs } }
}

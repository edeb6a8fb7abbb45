// The settings editors in App: the settings loader and the editors' state.
import { useSettings } from './useSettings.js'

export function connect(app) {
  const settings = useSettings({
    appearance: app.appearance,
    ledgerApi: app.ledgerApi,
    notify: app.notify,
    requestAutoBackup: app.requestAutoBackup,
    win: app.win,
  })
  return { context: settings, loaders: { loadSettings: settings.loadSettings } }
}

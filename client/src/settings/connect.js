// Plugs the settings editors into App's core: the settings loader.
import { createSettings } from './useSettings.js'

export function connectSettings(app, { win = window } = {}) {
  const settings = createSettings({
    appearance: app.appearance,
    ledgerApi: app.ledgerApi,
    notify: app.notify,
    requestAutoBackup: () => app.requestAutoBackup(),
    win,
  })
  app.loaders.loadSettings = settings.loadSettings
  return settings
}

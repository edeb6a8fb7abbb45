// The state and wiring that App owns: session, live data, navigation,
// notices and branding, with the features plugged in by composeFeatures.
import { ledgerApi as defaultApi } from '../ledger/api.js'
import { formatMoney } from '../format/money.js'
import { currentSaleTime } from '../format/saleTime.js'
import { createNotice } from '../session/notice.js'
import { createSession } from '../session/session.js'
import { createLiveData } from '../session/liveData.js'
import { createNavigation } from '../navigation/navigation.js'
import { createWindowControls } from '../host/windowControls.js'
import { insideHost } from '../host/presence.js'
import { createAppearance, navigationIcon, navigationIconSpec } from './appearance.js'
import { composeFeatures, loaderOf } from './compose.js'
import { FEATURES } from './features.js'
import { RESTORE_RELOADS, START_LOADS, resourceReloads, shownLoads } from './reloads.js'

export function createAppCore({ win = window, api = defaultApi, features = FEATURES } = {}) {
  let composed = null
  const hook = (name) => composed?.hooks[name]
  const runLoaders = (names) =>
    Promise.allSettled(names.map((name) => Promise.resolve().then(() => loaderOf(composed.loaders, name)())))

  const { notice, notify } = createNotice()
  let storage = null
  try { storage = win.localStorage } catch { storage = null }
  const appearance = createAppearance(storage ?? { getItem: () => '' })
  const navigation = createNavigation({
    win,
    hooks: {
      resetOrderForm: () => hook('resetOrderForm')?.(),
      shown: (kind, id) => runLoaders(shownLoads(kind, id)),
      overlays: () => composed.overlays,
    },
  })
  const nav = navigation.state

  function requestAutoBackup() {
    if (!insideHost(win)) return
    try { hook('requestAutoBackup')?.() } catch { /* shown by the backup status */ }
  }

  const live = createLiveData({
    win,
    deps: {
      runLoaders,
      reloadsFor: (resource) => resourceReloads(resource, nav),
      startLoads: START_LOADS,
      requestAutoBackup,
      confirmations: () => composed.confirmations,
      onStartLoadFailed: (name) => {
        if (name === 'loadOrders') nav.dataSource = 'offline'
      },
    },
  })

  let started = false
  async function startApp() {
    if (started) return
    started = true
    win.document.title = appearance.appTitle
    navigation.start()
    await live.start()
    // the view shown at the start loads as if it had just been opened
    runLoaders(shownLoads('view', nav.activeView))
  }

  function stopApp() {
    live.stop()
    navigation.stop()
    started = false
  }

  const session = createSession({ api, startApp, stopApp })

  const app = {
    win,
    ledgerApi: api,
    notify,
    notice,
    formatMoney,
    currentSaleTime,
    requestAutoBackup,
    reloadAfterRestore: (kind) => runLoaders(RESTORE_RELOADS[kind]),
    appearance,
    navigationIcon: (id) => navigationIcon(appearance, id),
    navigationIconSpec: (id) => navigationIconSpec(appearance, id),
    navigation,
    nav,
    setDataSource: (value) => { nav.dataSource = value },
    live,
    refreshResources: live.refreshResources,
    session,
    authState: session.authState,
    windowControls: createWindowControls({ win }),
    startApp,
    stopApp,
    // stops what outlives a sign-out (the backup scheduler) when App unmounts
    unmount() {
      hook('stopBackup')?.()
      stopApp()
    },
    isStarted: () => started,
  }
  composed = composeFeatures(app, features)
  Object.assign(app, { loaders: composed.loaders, overlays: composed.overlays, confirmations: composed.confirmations, hooks: composed.hooks })
  return app
}

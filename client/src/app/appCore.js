// The state and wiring that App owns: session, live data, navigation,
// notices, branding, and the hooks through which the screens plug in.
import { inject } from 'vue'
import { ledgerApi as defaultApi } from '../ledger/api.js'
import { formatMoney } from '../format/money.js'
import { currentSaleTime } from '../format/saleTime.js'
import { createNotice } from '../session/notice.js'
import { createSession } from '../session/session.js'
import { createLiveData } from '../session/liveData.js'
import { createNavigation } from '../navigation/navigation.js'
import { createWindowControls } from '../navigation/windowControls.js'
import { createAppearance, navigationIcon, navigationIconSpec } from './appearance.js'
import { insideHost } from './host.js'

export const APP_CONTEXT = Symbol('quillory-app')

export function useAppContext() {
  const ctx = inject(APP_CONTEXT, null)
  if (!ctx) throw new Error('useAppContext outside App')
  return ctx
}

export const LOADER_NAMES = [
  'loadSettings', 'loadDashboard', 'loadProducts', 'loadCustomers',
  'loadOrders', 'loadBrickSpecs', 'loadVoidedOrders', 'loadOperationLogs',
]

export function createAppCore({ win = window, api = defaultApi } = {}) {
  // Screens replace these with their own (each answers a promise).
  const loaders = Object.fromEntries(LOADER_NAMES.map((name) => [name, async () => {}]))
  const hooks = {
    requestAutoBackup() {}, // the backup scheduler
    stopBackup() {}, // stops the scheduler for good when App unmounts
    resetOrderForm() {}, // the order entry form
  }
  // Closed by a back step before any other dialog, in this order.
  const overlays = []
  // Closed (the first open one) on every visibility change.
  const visibilityConfirmations = []

  const { notice, notify } = createNotice()
  let storage = null
  try { storage = win.localStorage } catch { storage = null }
  const appearance = createAppearance(storage ?? { getItem: () => '' })
  const navigation = createNavigation({
    win,
    hooks: { resetOrderForm: () => hooks.resetOrderForm(), loader: (name) => loaders[name], overlays },
  })
  const nav = navigation.state

  function requestAutoBackup() {
    if (!insideHost(win)) return
    try { hooks.requestAutoBackup() } catch { /* shown by the backup status */ }
  }

  const live = createLiveData({
    win,
    deps: {
      loader: (name) => loaders[name],
      requestAutoBackup,
      reloadIncludes: () => ({
        voidedOrders: nav.settingsTab === 'voided-orders' || nav.managementSection === 'voided-orders',
        operationLogs: nav.activeView === 'operations' || nav.managementSection === 'operation-logs',
      }),
      visibilityConfirmations,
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
    if (nav.activeView === 'operations') Promise.resolve().then(loaders.loadOperationLogs).catch(() => {})
  }

  function stopApp() {
    live.stop()
    navigation.stop()
    started = false
  }

  const session = createSession({ api, startApp, stopApp })

  return {
    ledgerApi: api,
    notify,
    notice,
    formatMoney,
    currentSaleTime,
    requestAutoBackup,
    loaders,
    hooks,
    overlays,
    visibilityConfirmations,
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
    isStarted: () => started,
  }
}

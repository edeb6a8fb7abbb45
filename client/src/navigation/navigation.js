// Navigation state of App: the active view, the narrow layout's bottom
// navigation and management sections, the settings tabs, the client's own
// browser-history entries and the back hook.
import { reactive, watch } from 'vue'
import { isViewId, isBottomId, isSectionId, bottomSelectionFor } from './tables.js'
import { initialView, rememberView, isNarrowPage } from './rememberedView.js'
import { closeTopmostOverlay } from './overlays.js'

export const BACK_HOOK = '__quilloryAndroidBack'

// hooks: resetOrderForm(), shown(kind, id) when a view ("view"), a settings
// tab ("settingsTab") or a management section from the menu ("section") is
// shown, overlays() -> [{ isOpen, close }] for the back step in order.
export function createNavigation({ win = window, hooks = {} } = {}) {
  const narrow = () => isNarrowPage(win)
  const storage = () => win.localStorage
  const remember = (id) => {
    let store
    try { store = storage() } catch { return }
    rememberView(id, { narrow: narrow(), storage: store })
  }
  const shown = (kind, id) => {
    Promise.resolve().then(() => hooks.shown?.(kind, id)).catch(() => {})
  }

  let first
  try { first = initialView({ narrow: narrow(), storage: storage() }) } catch { first = narrow() ? 'sale' : 'dashboard' }

  const state = reactive({
    activeView: first,
    bottomNavSelection: 'sale',
    managementSection: 'menu',
    settingsTab: 'general',
    drawerOpen: true,
    dataSource: 'offline',
    historyReady: false,
    applyingHistory: false,
  })

  watch(() => state.activeView, (view) => {
    remember(view)
    shown('view', view)
  })
  watch(() => state.settingsTab, (tab) => shown('settingsTab', tab))

  const currentDepth = () => {
    const depth = win.history.state?.appHistoryDepth
    return Number.isInteger(depth) ? depth : 0
  }

  function historyState(depth) {
    return {
      __quillory: true,
      activeView: state.activeView,
      mobileManagementSection: state.managementSection,
      appHistoryDepth: depth,
    }
  }

  const canWriteHistory = () => state.historyReady && !state.applyingHistory

  function navigate(id) {
    if (id === 'dashboard' && narrow()) id = 'sale'
    state.activeView = id
    remember(id)
    state.bottomNavSelection = bottomSelectionFor(id)
    if (id === 'customers') state.managementSection = 'menu'
    if (id === 'sale') hooks.resetOrderForm?.()
    if (canWriteHistory()) win.history.pushState(historyState(currentDepth() + 1), '', win.location.href)
  }

  function setManagementSection(id, replace = false) {
    state.managementSection = id
    if (!canWriteHistory()) return
    const next = historyState(currentDepth() + (replace ? 0 : 1))
    if (replace) win.history.replaceState(next, '', win.location.href)
    else win.history.pushState(next, '', win.location.href)
  }

  // A menu entry: the section, then what it loads.
  function openManagementSection(section) {
    setManagementSection(section.id)
    shown('section', section.id)
  }

  function backToMenu() {
    if (state.historyReady && win.history.state?.__quillory) win.history.back()
    else setManagementSection('menu', true)
  }

  function applyLayoutRule() {
    if (!narrow()) return
    state.drawerOpen = false
    if (!isBottomId(state.activeView)) {
      state.activeView = 'sale'
      state.bottomNavSelection = 'sale'
      remember('sale')
    }
  }

  function applyHistoryState(entry) {
    state.applyingHistory = true
    let view = isViewId(entry?.activeView) ? entry.activeView : state.activeView
    let section = view === 'customers' && isSectionId(entry?.mobileManagementSection) ? entry.mobileManagementSection : 'menu'
    // The narrow layout shows the operation log as a management section; an
    // entry made while wide would otherwise show an empty page.
    const logAsSection = view === 'operations' && narrow()
    if (logAsSection) [view, section] = ['customers', 'operation-logs']
    state.activeView = view
    state.bottomNavSelection = bottomSelectionFor(view)
    state.managementSection = section
    if (logAsSection) shown('section', section)
    win.setTimeout(() => { state.applyingHistory = false }, 0)
  }

  const closeOverlay = () => closeTopmostOverlay(hooks.overlays?.() ?? [], win.document)

  function onPopState(event) {
    if (closeOverlay()) {
      // The back step only closed the overlay: go forward to where we were.
      win.setTimeout(() => win.history.go(1), 0)
      return
    }
    if (event.state?.__quillory) applyHistoryState(event.state)
  }

  function backHook() {
    let closed = false
    try { closed = closeOverlay() } catch { closed = false }
    if (closed) return true
    const entry = win.history.state
    if (entry?.__quillory && currentDepth() > 0) {
      win.history.back()
      return true
    }
    return false
  }

  // Part of startApp: the client's history entries, back hook and listeners.
  function start() {
    applyLayoutRule()
    state.bottomNavSelection = bottomSelectionFor(state.activeView)
    win.history.replaceState(historyState(0), '', win.location.href)
    state.historyReady = true
    win[BACK_HOOK] = backHook
    win.addEventListener('popstate', onPopState)
    win.addEventListener('resize', applyLayoutRule)
  }

  function stop() {
    win.removeEventListener('popstate', onPopState)
    win.removeEventListener('resize', applyLayoutRule)
    delete win[BACK_HOOK]
    state.historyReady = false
  }

  return {
    state, navigate, setManagementSection, openManagementSection, backToMenu,
    applyLayoutRule, applyHistoryState, onPopState, backHook, start, stop,
    // A saved order switches to the list without a history entry or a reset.
    showHistory() {
      state.activeView = 'history'
      state.bottomNavSelection = 'history'
    },
  }
}

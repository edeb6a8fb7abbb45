import { describe, it, expect, beforeEach, vi } from 'vitest'
import { nextTick } from 'vue'
import { initialView, rememberView, VIEW_KEY, DESKTOP_VIEW_KEY, MOBILE_VIEW_KEY } from './rememberedView.js'
import { createNavigation, BACK_HOOK } from './navigation.js'
import { closeTopmostOverlay } from './overlays.js'
import { pageHead, bottomSelectionFor } from './tables.js'
import { shownLoads } from '../app/reloads.js'

function memoryStorage(entries = {}) {
  const data = new Map(Object.entries(entries))
  return {
    getItem: (k) => (data.has(k) ? data.get(k) : null),
    setItem: (k, v) => data.set(k, String(v)),
    data,
  }
}
const brokenStorage = {
  getItem() { throw new Error('denied') },
  setItem() { throw new Error('denied') },
}

describe('initialView', () => {
  it.each([
    ['wide, empty', false, {}, 'dashboard'],
    ['narrow, empty', true, {}, 'sale'],
    ['wide reads its own key', false, { [DESKTOP_VIEW_KEY]: 'operations', [MOBILE_VIEW_KEY]: 'history' }, 'operations'],
    ['narrow reads its own key', true, { [DESKTOP_VIEW_KEY]: 'operations', [MOBILE_VIEW_KEY]: 'history' }, 'history'],
    ['narrow falls back to the shared key', true, { [VIEW_KEY]: 'customers' }, 'customers'],
    ['an empty own key reads the shared key', false, { [DESKTOP_VIEW_KEY]: '', [VIEW_KEY]: 'history' }, 'history'],
    ['narrow turns dashboard into sale', true, { [VIEW_KEY]: 'dashboard' }, 'sale'],
    ['narrow turns operations into sale', true, { [MOBILE_VIEW_KEY]: 'operations' }, 'sale'],
    ['narrow turns settings into sale', true, { [VIEW_KEY]: 'settings' }, 'sale'],
    ['wide ignores an unknown value', false, { [DESKTOP_VIEW_KEY]: 'reports' }, 'dashboard'],
    ['narrow ignores an unknown value', true, { [MOBILE_VIEW_KEY]: 'reports' }, 'sale'],
  ])('%s', (_name, narrow, entries, view) => {
    expect(initialView({ narrow, storage: memoryStorage(entries) })).toBe(view)
  })

  it('falls back when storage fails', () => {
    expect(initialView({ narrow: false, storage: brokenStorage })).toBe('dashboard')
    expect(initialView({ narrow: true, storage: brokenStorage })).toBe('sale')
  })
})

describe('rememberView', () => {
  it.each([
    [false, 'operations', { [DESKTOP_VIEW_KEY]: 'operations', [VIEW_KEY]: 'operations' }],
    [true, 'history', { [MOBILE_VIEW_KEY]: 'history', [VIEW_KEY]: 'history' }],
    [true, 'operations', { [MOBILE_VIEW_KEY]: 'sale', [VIEW_KEY]: 'sale' }],
    [false, '', {}],
  ])('narrow %s, %s', (narrow, id, written) => {
    const storage = memoryStorage()
    rememberView(id, { narrow, storage })
    expect(Object.fromEntries(storage.data)).toEqual(written)
  })

  it('ignores a failing storage', () => {
    expect(() => rememberView('sale', { narrow: false, storage: brokenStorage })).not.toThrow()
  })
})

describe('page heads', () => {
  it.each([
    ['dashboard', 'menu', '销售记账'],
    ['history', 'menu', '销售记录'],
    ['customers', 'menu', '管理'],
    ['customers', 'brick-specs', '商品规格配置'],
    ['customers', 'operation-logs', '操作记录'],
    ['operations', 'menu', '系统配置'],
    ['settings', 'customers', '系统配置'],
  ])('%s / %s -> %s', (view, section, title) => expect(pageHead(view, section).title).toBe(title))

  it.each([['sale', 'sale'], ['history', 'history'], ['customers', 'customers'], ['settings', 'customers'], ['operations', 'sale'], ['dashboard', 'sale']])(
    'bottom selection for %s is %s', (view, selection) => expect(bottomSelectionFor(view)).toBe(selection))
})

// A fake window with its own history stack, enough for the navigation.
function fakeWindow({ width = 1440, storage = memoryStorage() } = {}) {
  const listeners = {}
  const entries = [{ state: null }]
  let index = 0
  const win = {
    innerWidth: width,
    localStorage: storage,
    location: { href: 'http://127.0.0.1/' },
    document,
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    addEventListener: (type, fn) => { (listeners[type] ||= new Set()).add(fn) },
    removeEventListener: (type, fn) => listeners[type]?.delete(fn),
    dispatch(type, event = {}) { for (const fn of listeners[type] || []) fn(event) },
    listeners,
    history: {
      get state() { return entries[index].state },
      get length() { return entries.length },
      pushState(state) { entries.splice(index + 1); entries.push({ state: structuredClone(state) }); index += 1 },
      replaceState(state) { entries[index] = { state: structuredClone(state) } },
      back() { win.history.go(-1) },
      go(delta) {
        const next = index + delta
        if (next < 0 || next >= entries.length) return
        index = next
        win.dispatch('popstate', { state: entries[index].state })
      },
    },
    get historyIndex() { return index },
  }
  return win
}

const tick = () => new Promise((r) => setTimeout(r, 0))

describe('navigation and history', () => {
  let win, resetOrderForm, loads, overlays, nav
  function setup(options) {
    win = fakeWindow(options)
    resetOrderForm = vi.fn()
    loads = []
    overlays = []
    nav = createNavigation({ win, hooks: { resetOrderForm, shown: (kind, id) => loads.push(...shownLoads(kind, id)), overlays: () => overlays } })
  }
  beforeEach(() => setup())

  it('makes no history entry before the start', () => {
    nav.navigate('history')
    expect(win.history.length).toBe(1)
    expect(nav.state.activeView).toBe('history')
  })

  it('pushes one entry per navigate, also for the active view, and resets the form for sale', () => {
    nav.start()
    expect(win.history.state).toEqual({ __quillory: true, activeView: 'dashboard', mobileManagementSection: 'menu', appHistoryDepth: 0 })
    nav.navigate('sale')
    nav.navigate('sale')
    expect(resetOrderForm).toHaveBeenCalledTimes(2)
    expect(win.history.length).toBe(3)
    expect(win.history.state.appHistoryDepth).toBe(2)
    expect(win.localStorage.data.get(DESKTOP_VIEW_KEY)).toBe('sale')
  })

  it('sets the bottom selection and the management menu', () => {
    nav.start()
    nav.state.managementSection = 'brick-specs'
    nav.navigate('customers')
    expect(nav.state.managementSection).toBe('menu')
    nav.navigate('settings')
    expect(nav.state.bottomNavSelection).toBe('customers')
    nav.navigate('operations')
    expect(nav.state.bottomNavSelection).toBe('sale')
  })

  it('turns dashboard into sale on a narrow page', () => {
    setup({ width: 390 })
    nav.start()
    nav.navigate('dashboard')
    expect(nav.state.activeView).toBe('sale')
    expect(resetOrderForm).toHaveBeenCalledTimes(1)
  })

  it('applies history states on popstate and writes no entry meanwhile', async () => {
    nav.start()
    nav.navigate('customers')
    nav.setManagementSection('voided-orders')
    nav.navigate('history')
    win.history.back()
    expect(nav.state.activeView).toBe('customers')
    expect(nav.state.managementSection).toBe('voided-orders')
    expect(nav.state.bottomNavSelection).toBe('customers')
    nav.navigate('sale') // while the state is being applied
    expect(win.history.length).toBe(4)
    await tick()
    expect(nav.state.applyingHistory).toBe(false)
  })

  it.each([
    ['an unknown view keeps the current one', { __quillory: true, activeView: 'nope', mobileManagementSection: 'x' }, 'history', 'menu'],
    ['an unknown section gives the menu', { __quillory: true, activeView: 'customers', mobileManagementSection: 'x' }, 'customers', 'menu'],
    ['a section outside customers gives the menu', { __quillory: true, activeView: 'sale', mobileManagementSection: 'brick-specs' }, 'sale', 'menu'],
  ])('%s', (_name, state, view, section) => {
    nav.start()
    nav.navigate('history')
    nav.applyHistoryState(state)
    expect(nav.state.activeView).toBe(view)
    expect(nav.state.managementSection).toBe(section)
  })

  it('a narrow back step onto the operation log opens its management section', async () => {
    setup({ width: 390 })
    nav.start()
    nav.applyHistoryState({ __quillory: true, activeView: 'operations', mobileManagementSection: 'menu' })
    expect([nav.state.activeView, nav.state.managementSection, nav.state.bottomNavSelection]).toEqual(['customers', 'operation-logs', 'customers'])
    await tick()
    expect(loads).toEqual(['loadOperationLogs'])
  })

  it('ignores a popstate without the marker', () => {
    nav.start()
    nav.navigate('history')
    win.dispatch('popstate', { state: { activeView: 'customers' } })
    expect(nav.state.activeView).toBe('history')
  })

  it('back to menu steps back through the history, or replaces a foreign entry', async () => {
    nav.start()
    nav.navigate('customers')
    nav.openManagementSection({ id: 'brick-specs' })
    expect(win.history.state.appHistoryDepth).toBe(2)
    await tick()
    expect(loads).toEqual(['loadBrickSpecs'])
    nav.backToMenu()
    expect(nav.state.managementSection).toBe('menu')
    expect(win.historyIndex).toBe(1)
    await tick()
    {
      nav.setManagementSection('customers')
      win.history.replaceState({ foreign: true })
      nav.backToMenu()
      expect(nav.state.managementSection).toBe('menu')
      expect(win.history.state).toMatchObject({ __quillory: true, mobileManagementSection: 'menu', appHistoryDepth: 0 })
    }
  })

  it('back hook: false at depth 0, steps back at depth 2', () => {
    nav.start()
    expect(win[BACK_HOOK]()).toBe(false)
    expect(win.historyIndex).toBe(0)
    nav.navigate('history')
    nav.navigate('customers')
    expect(win[BACK_HOOK]()).toBe(true)
    expect(win.history.state.appHistoryDepth).toBe(1)
    expect(nav.state.activeView).toBe('history')
    win.history.replaceState({ other: true })
    expect(win[BACK_HOOK]()).toBe(false)
  })

  it('back hook and back step close an overlay first and stay in place', async () => {
    nav.start()
    nav.navigate('customers')
    const dialog = { open: true }
    overlays.push({ isOpen: () => dialog.open, close: () => { dialog.open = false } })
    expect(win[BACK_HOOK]()).toBe(true)
    expect(dialog.open).toBe(false)
    dialog.open = true
    win.history.back()
    expect(dialog.open).toBe(false)
    expect(win.historyIndex).toBe(0)
    await tick()
    expect(win.historyIndex).toBe(1)
    expect(nav.state.activeView).toBe('customers')
  })

  it('back hook counts a failing overlay check as nothing closed', () => {
    nav.start()
    overlays.push({ isOpen: () => { throw new Error('boom') }, close() {} })
    expect(win[BACK_HOOK]()).toBe(false)
  })

  it('layout rule: narrowing leaves non-bottom views and closes the drawer; widening keeps it', async () => {
    setup({ width: 1440, storage: memoryStorage({ [DESKTOP_VIEW_KEY]: 'operations' }) })
    nav.start()
    expect(nav.state.activeView).toBe('operations')
    win.innerWidth = 500
    win.dispatch('resize')
    expect(nav.state.activeView).toBe('sale')
    expect(nav.state.drawerOpen).toBe(false)
    expect(win.localStorage.data.get(MOBILE_VIEW_KEY)).toBe('sale')
    expect(win.localStorage.data.get(VIEW_KEY)).toBe('sale')
    win.innerWidth = 1440
    win.dispatch('resize')
    expect(nav.state.activeView).toBe('sale')
  })

  it('stop removes the listeners and the back hook', () => {
    nav.start()
    nav.stop()
    expect(win[BACK_HOOK]).toBeUndefined()
    expect(win.listeners.popstate.size).toBe(0)
    expect(win.listeners.resize.size).toBe(0)
    nav.navigate('history')
    expect(win.history.length).toBe(1)
  })

  it('loads the operation log when the view becomes operations and voided orders for their tab', async () => {
    nav.start()
    nav.navigate('operations')
    nav.state.settingsTab = 'voided-orders'
    await nextTick()
    await tick()
    expect(loads).toEqual(['loadOperationLogs', 'loadVoidedOrders'])
  })
})

describe('closeTopmostOverlay', () => {
  beforeEach(() => { document.body.innerHTML = '' })

  function dialog({ style = '', closer = false } = {}) {
    const el = document.createElement('div')
    el.setAttribute('role', 'dialog')
    el.setAttribute('style', style)
    el.getBoundingClientRect = () => ({ width: style.includes('zero') ? 0 : 100, height: 50 })
    if (closer) {
      const button = document.createElement('button')
      button.setAttribute('data-android-dialog-close', '')
      el.appendChild(button)
    }
    document.body.appendChild(el)
    return el
  }

  it('tries named overlays in order before any dialog', () => {
    const closed = []
    const overlays = ['date', 'customer', 'detail'].map((name, i) => ({ isOpen: () => i > 0, close: () => closed.push(name) }))
    dialog({ closer: true })
    expect(closeTopmostOverlay(overlays)).toBe(true)
    expect(closed).toEqual(['customer'])
  })

  it('clicks the close button of the first visible dialog', () => {
    dialog({ style: 'display:none', closer: true })
    const hidden = dialog({ style: 'visibility:hidden', closer: true })
    dialog({ style: 'opacity:0', closer: true })
    dialog({ style: 'zero', closer: true })
    const shown = dialog({ closer: true })
    const clicks = []
    for (const el of document.querySelectorAll('[data-android-dialog-close]')) el.addEventListener('click', () => clicks.push(el.parentElement))
    expect(closeTopmostOverlay([])).toBe(true)
    expect(clicks).toEqual([shown])
    expect(clicks).not.toContain(hidden)
  })

  it('sends Escape to the dialog and the document when it has no close button', () => {
    const el = dialog()
    const seen = []
    el.addEventListener('keydown', (e) => seen.push(['dialog', e.key, e.keyCode, e.cancelable]))
    const onDoc = (e) => seen.push(['document', e.key, e.code])
    document.addEventListener('keydown', onDoc)
    expect(closeTopmostOverlay([])).toBe(true)
    document.removeEventListener('keydown', onDoc)
    expect(seen[0]).toEqual(['dialog', 'Escape', 27, true])
    expect(seen.filter((s) => s[0] === 'document').length).toBeGreaterThanOrEqual(1)
  })

  it('answers false with nothing open', () => {
    dialog({ style: 'display:none' })
    expect(closeTopmostOverlay([{ isOpen: () => false, close() {} }])).toBe(false)
  })
})

import { describe, it, expect, afterEach } from 'vitest'
import { createAppCore } from './appCore.js'
import { stubLoaders } from '../../test-support/app.js'

afterEach(() => {
  delete window.__QUILLORY_HOST__
  localStorage.clear()
})

function core({ override = () => ({}), hooks = {} } = {}) {
  const calls = []
  const features = [['hooks', () => ({ hooks })], stubLoaders({ calls, override: override(calls) })]
  return { app: createAppCore({ win: window, api: {}, features }), calls }
}

describe('App core', () => {
  it('sends the auto-backup request only inside the desktop host', () => {
    let asked = 0
    const { app } = core({ hooks: { requestAutoBackup: () => { asked += 1 } } })
    app.requestAutoBackup()
    expect(asked).toBe(0)
    window.__QUILLORY_HOST__ = {}
    app.requestAutoBackup()
    expect(asked).toBe(1)
  })

  it('starts once: title, start loads in order, then the operation log for that view', async () => {
    localStorage.setItem('quillory-app-title', '城东石料')
    localStorage.setItem('quillory-active-view.desktop', 'operations')
    window.innerWidth = 1440
    const offline = (calls) => ({ loadOrders: async () => { calls.push('loadOrders'); throw new Error('offline') } })
    const { app, calls } = core({ override: offline })
    app.nav.dataSource = 'api'
    await Promise.all([app.startApp(), app.startApp()])
    await new Promise((r) => setTimeout(r, 0))
    expect(document.title).toBe('城东石料')
    expect(calls).toEqual(['loadSettings', 'loadDashboard', 'loadProducts', 'loadCustomers', 'loadOrders', 'loadBrickSpecs', 'loadOperationLogs'])
    expect(app.nav.dataSource).toBe('offline')
    expect(typeof window.__quilloryAndroidBack).toBe('function')
    expect(history.state).toMatchObject({ __quillory: true, activeView: 'operations', appHistoryDepth: 0 })
    app.stopApp()
    expect(window.__quilloryAndroidBack).toBeUndefined()
    expect(app.isStarted()).toBe(false)
  })

  it('reloads the voided orders and the operation log only while they are shown', async () => {
    const { app, calls } = core()
    app.nav.activeView = 'sale'
    await app.refreshResources('orders')
    expect(calls).toEqual(['loadCustomers', 'loadOrders', 'loadDashboard'])
    app.nav.settingsTab = 'voided-orders' // its watcher loads the list once
    app.nav.managementSection = 'operation-logs'
    await new Promise((r) => setTimeout(r, 0))
    calls.length = 0
    await app.refreshResources('orders')
    expect(calls).toEqual(['loadCustomers', 'loadOrders', 'loadDashboard', 'loadVoidedOrders', 'loadOperationLogs'])
  })
})

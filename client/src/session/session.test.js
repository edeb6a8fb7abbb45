import { describe, it, expect, beforeEach, vi, afterEach } from 'vitest'
import { createSession } from './session.js'
import { createLiveData, POLL_MS } from './liveData.js'
import { ACTION_NOTICE_MS, createNotice, NOTICE_MS } from './notice.js'
import { START_LOADS, resourceReloads } from '../app/reloads.js'
import { getAuthToken, setAuthToken } from '../ledger/token.js'
import { RequestError } from '../ledger/request.js'

const ok = (data) => async () => ({ data })
const fails = (error) => async () => { throw error }

describe('checkAuth', () => {
  beforeEach(() => localStorage.clear())

  it.each([
    ['no account yet keeps the token', { authStatus: ok({ enabled: false, registration_open: true }) }, 'tok',
      { required: true, initialSetup: true, registrationOpen: true }, 'tok'],
    ['no token stored', { authStatus: ok({ enabled: true, registration_open: false }) }, null,
      { required: true, initialSetup: false, registrationOpen: false }, ''],
    ['a valid token', { authStatus: ok({ enabled: true, registration_open: 1 }), authMe: ok({}) }, 'tok',
      { required: false, registrationOpen: true }, 'tok'],
    ['authMe answers 401', { authStatus: ok({ enabled: true }), authMe: fails(new RequestError('未登录', 401)) }, 'tok',
      { required: true }, ''],
    ['the service cannot be reached', { authStatus: fails(new TypeError('Failed to fetch')) }, 'tok', { required: true }, ''],
    ['an answer without data', { authStatus: async () => ({ enabled: true }) }, 'tok', { required: true }, ''],
  ])('%s', async (_name, api, token, expected, tokenAfter) => {
    setAuthToken(token)
    const s = createSession({ api, startApp: vi.fn(), stopApp: vi.fn() })
    await s.checkAuth()
    expect(s.authState).toMatchObject({ ...expected, checking: false, error: '' })
    expect(getAuthToken()).toBe(tokenAfter)
  })
})

describe('sign-in, registration and sign-out', () => {
  beforeEach(() => localStorage.clear())

  it('stores the token and starts the application', async () => {
    const startApp = vi.fn(async () => {})
    const s = createSession({ api: { login: ok({ token: 'new' }) }, startApp, stopApp: vi.fn() })
    s.authState.required = true
    await s.handleLogin({ username: 'a', password: 'b' })
    expect(getAuthToken()).toBe('new')
    expect(s.authState).toMatchObject({ required: false, submitting: false, error: '' })
    expect(startApp).toHaveBeenCalledTimes(1)
  })

  it('registration ends the first-account setup', async () => {
    const s = createSession({ api: { register: ok({ token: 't' }) }, startApp: async () => {}, stopApp() {} })
    s.authState.initialSetup = true
    await s.handleRegister({ username: 'a', password: 'b' })
    expect(s.authState.initialSetup).toBe(false)
  })

  it.each([
    ['handleLogin', 'login', new RequestError('密码错误', 401), '密码错误'],
    ['handleLogin', 'login', new RequestError('', 500), '登录失败'],
    ['handleRegister', 'register', new RequestError('', 500), '注册失败'],
    ['handleRegister', 'register', new RequestError('注册已关闭', 403), '注册已关闭'],
  ])('%s failing shows %s', async (action, method, error, message) => {
    const startApp = vi.fn()
    const s = createSession({ api: { [method]: fails(error) }, startApp, stopApp() {} })
    s.authState.required = true
    await s[action]({ username: 'a', password: 'b' })
    expect(s.authState).toMatchObject({ error: message, required: true, submitting: false })
    expect(startApp).not.toHaveBeenCalled()
  })

  it('signs out locally even when the request fails', async () => {
    setAuthToken('tok')
    const stopApp = vi.fn()
    const s = createSession({ api: { logout: fails(new TypeError('offline')) }, startApp() {}, stopApp })
    s.authState.error = 'old'
    await s.handleLogout()
    expect(getAuthToken()).toBe('')
    expect(stopApp).toHaveBeenCalled()
    expect(s.authState).toMatchObject({ required: true, error: '' })
  })
})

describe('notice', () => {
  it('keeps earlier timers: the second of two notices 1000 ms apart hides after 1600 ms', () => {
    vi.useFakeTimers()
    const { notice, notify } = createNotice()
    notify('一')
    vi.advanceTimersByTime(1000)
    notify('二', 'error')
    expect(notice).toMatchObject({ show: true, text: '二', color: 'error' })
    vi.advanceTimersByTime(1599)
    expect(notice.show).toBe(true)
    vi.advanceTimersByTime(1)
    expect(notice.show).toBe(false)
    expect(NOTICE_MS).toBe(2600)
    vi.useRealTimers()
  })

  it('keeps a notice with a button long enough to press it', () => {
    vi.useFakeTimers()
    const { notice, notify } = createNotice()
    const action = { text: '打开文件夹', run: () => {} }
    notify('已保存到 下载/a.xlsx', 'success', action)
    expect(notice).toMatchObject({ text: '已保存到 下载/a.xlsx', action })
    vi.advanceTimersByTime(ACTION_NOTICE_MS - 1)
    expect(notice.show).toBe(true)
    vi.advanceTimersByTime(1)
    expect(notice.show).toBe(false)
    notify('下一条')
    expect(notice.action).toBe(null)
    vi.useRealTimers()
  })
})

class FakeEventSource {
  static last = null
  constructor(url) {
    this.url = url
    this.listeners = {}
    this.closed = false
    FakeEventSource.last = this
  }
  addEventListener(type, fn) { (this.listeners[type] ||= []).push(fn) }
  emit(type, event = {}) { for (const fn of this.listeners[type] || []) fn(event) }
  close() { this.closed = true }
}

describe('live data', () => {
  let win, loads, backups, includes, release, confirmations

  function setup({ hold = false } = {}) {
    loads = []
    backups = 0
    includes = { voidedOrders: false, operationLogs: false }
    confirmations = []
    let gate = Promise.resolve()
    if (hold) gate = new Promise((r) => { release = r })
    win = {
      document: Object.assign(new EventTarget(), { visibilityState: 'visible' }),
      EventSource: FakeEventSource,
      listeners: {},
      addEventListener(type, fn) { this.listeners[type] = fn },
      removeEventListener(type) { delete this.listeners[type] },
      setInterval: (fn, ms) => setInterval(fn, ms),
      clearInterval: (t) => clearInterval(t),
    }
    return createLiveData({
      win,
      deps: {
        runLoaders: (names) => Promise.allSettled(names.map(async (name) => { loads.push(name); await gate })),
        reloadsFor: (resource) => resourceReloads(resource, {
          settingsTab: includes.voidedOrders ? 'voided-orders' : 'general',
          activeView: includes.operationLogs ? 'operations' : 'sale',
          managementSection: 'menu',
        }),
        startLoads: START_LOADS,
        requestAutoBackup: () => { backups += 1 },
        confirmations: () => confirmations,
      },
    })
  }

  afterEach(() => vi.useRealTimers())

  it.each([
    ['customers', {}, ['loadCustomers']],
    ['settings', {}, ['loadSettings']],
    ['brick-specs', {}, ['loadBrickSpecs']],
    ['orders', {}, ['loadCustomers', 'loadOrders', 'loadDashboard']],
    ['orders', { voidedOrders: true, operationLogs: true }, ['loadCustomers', 'loadOrders', 'loadDashboard', 'loadVoidedOrders', 'loadOperationLogs']],
    ['all', {}, ['loadSettings', 'loadCustomers', 'loadOrders', 'loadDashboard', 'loadBrickSpecs']],
    ['products', {}, []],
  ])('a reload of %s with %o runs %o', async (resource, extra, expected) => {
    const live = setup()
    Object.assign(includes, extra)
    await live.refreshResources(resource)
    expect(loads).toEqual(expected)
  })

  it.each([
    ['{"resource":"customers"}', ['loadCustomers']],
    ['{"resource":"orders"}', ['loadCustomers', 'loadOrders', 'loadDashboard']],
    [undefined, ['loadSettings', 'loadCustomers', 'loadOrders', 'loadDashboard', 'loadBrickSpecs']],
    ['not json', ['loadSettings', 'loadCustomers', 'loadOrders', 'loadDashboard', 'loadBrickSpecs']],
    ['{"resource":"weather"}', []],
  ])('a data-change event with %s reloads %o and asks for a backup', async (data, expected) => {
    const live = setup()
    live.openEventStream()
    FakeEventSource.last.emit('data-change', { data })
    await new Promise((r) => setTimeout(r, 0))
    expect(loads).toEqual(expected)
    expect(backups).toBe(1)
  })

  it('remembers what is asked for while a reload runs and reloads it once afterwards', async () => {
    const live = setup({ hold: true })
    const first = live.refreshResources('customers')
    live.openEventStream()
    FakeEventSource.last.emit('data-change', { data: '{"resource":"orders"}' })
    FakeEventSource.last.emit('data-change', { data: '{"resource":"brick-specs"}' })
    FakeEventSource.last.emit('data-change', { data: '{"resource":"orders"}' })
    await Promise.resolve()
    expect(loads).toEqual(['loadCustomers'])
    release()
    await first
    // one more reload for all three events, each loader once
    expect(loads).toEqual(['loadCustomers', 'loadCustomers', 'loadOrders', 'loadDashboard', 'loadBrickSpecs'])
    loads.length = 0
    await live.refreshResources('settings')
    expect(loads).toEqual(['loadSettings'])
  })

  it('opens the stream with the token, asks for a backup on open, and closes it on stop', async () => {
    localStorage.clear()
    setAuthToken('t 1')
    const live = setup()
    await live.start()
    const stream = FakeEventSource.last
    expect(stream.url).toMatch(/\/api\/events\?session_token=t\+1$/)
    expect(backups).toBe(1)
    stream.emit('open')
    expect(backups).toBe(2)
    win.listeners.online()
    expect(backups).toBe(3)
    live.stop()
    expect(stream.closed).toBe(true)
    expect(win.listeners.online).toBeUndefined()
    setAuthToken('')
  })

  it('does nothing without an event-source facility', () => {
    const live = setup()
    win.EventSource = undefined
    FakeEventSource.last = null
    live.openEventStream()
    expect(FakeEventSource.last).toBe(null)
  })

  it('runs the start loads in order and reports failures', async () => {
    const failed = []
    const l = []
    win = { document: new EventTarget(), addEventListener() {}, setInterval: () => 1, clearInterval() {} }
    const live = createLiveData({
      win,
      deps: {
        runLoaders: (names) => Promise.allSettled(names.map(async (name) => { l.push(name); if (name === 'loadOrders') throw new Error('x') })),
        reloadsFor: () => [],
        startLoads: START_LOADS,
        requestAutoBackup() {},
        onStartLoadFailed: (name) => failed.push(name),
      },
    })
    await live.start()
    expect(l).toEqual(['loadSettings', 'loadDashboard', 'loadProducts', 'loadCustomers', 'loadOrders', 'loadBrickSpecs'])
    expect(failed).toEqual(['loadOrders'])
  })

  it('polls every 60 s only while the page is visible', async () => {
    vi.useFakeTimers()
    const live = setup()
    await live.start()
    loads.length = 0
    backups = 0
    win.document.visibilityState = 'hidden'
    await vi.advanceTimersByTimeAsync(POLL_MS)
    expect(loads).toEqual([])
    expect(backups).toBe(0)
    win.document.visibilityState = 'visible'
    await vi.advanceTimersByTimeAsync(POLL_MS)
    expect(loads).toContain('loadOrders')
    expect(backups).toBe(1)
    live.stop()
  })

  it('on becoming visible asks for a backup, reloads all and closes only the first open confirmation', async () => {
    const live = setup()
    await live.start()
    loads.length = 0
    backups = 0
    const closed = []
    confirmations.push(
      { isOpen: () => false, close: () => closed.push('excel') },
      { isOpen: () => true, close: () => closed.push('sql') },
      { isOpen: () => true, close: () => closed.push('voided') },
    )
    win.document.dispatchEvent(new Event('visibilitychange'))
    await new Promise((r) => setTimeout(r, 0))
    expect(backups).toBe(1)
    expect(loads).toContain('loadSettings')
    expect(closed).toEqual(['sql'])
    win.document.visibilityState = 'hidden'
    loads.length = 0
    win.document.dispatchEvent(new Event('visibilitychange'))
    expect(loads).toEqual([])
    expect(closed).toEqual(['sql', 'sql'])
    live.stop()
  })
})

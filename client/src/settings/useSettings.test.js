import { describe, it, expect, beforeEach } from 'vitest'
import { nextTick } from 'vue'
import { createAppearance } from '../app/appearance.js'
import { useSettings } from './useSettings.js'

const SERVICE = { app_title: '城东石料', logo_data_url: '', menu_icons_json: '', registration_open: true, registration_limit: 5 }

// A settings store over a stand-in service that keeps one record.
function makeSettings({ failSave, failLoad, win = window } = {}) {
  const record = { ...SERVICE }
  const sent = []
  const notices = []
  let backups = 0
  const api = {
    settings: async () => {
      if (failLoad) throw new Error('offline')
      return { data: { ...record } }
    },
    updateSettings: async (changes) => {
      sent.push(changes)
      if (failSave) throw failSave
      Object.assign(record, changes)
      return { data: { ...record } }
    },
  }
  const appearance = createAppearance(win.localStorage)
  const settings = useSettings({
    appearance, ledgerApi: api, notify: (text, color = 'success') => notices.push([text, color]),
    requestAutoBackup: () => { backups += 1 }, win, catalogue: [],
  })
  return { settings, appearance, record, sent, notices, backups: () => backups }
}

beforeEach(() => localStorage.clear())

describe('settings load and save', () => {
  it('starts from the cache and applies, caches and titles a loaded record', async () => {
    localStorage.setItem('quillory-app-title', '缓存标题')
    localStorage.setItem('quillory-menu-icons', '{"sale":"fa-truck"}')
    const { settings, appearance } = makeSettings()
    expect(appearance.appTitle).toBe('缓存标题')
    expect(appearance.menuIcons.sale).toBe('fa-truck')
    await settings.loadSettings()
    expect(appearance.appTitle).toBe('城东石料')
    expect(document.title).toBe('城东石料')
    expect(localStorage.getItem('quillory-app-title')).toBe('城东石料')
    expect(JSON.parse(localStorage.getItem('quillory-menu-icons')).sale).toBe('fa-solid fa-pen-to-square')
  })

  it('a failed load changes neither the applied values nor the cache', async () => {
    localStorage.setItem('quillory-app-title', '缓存标题')
    const { settings, appearance } = makeSettings({ failLoad: true })
    await expect(settings.loadSettings()).rejects.toThrow('offline')
    expect(appearance.appTitle).toBe('缓存标题')
    expect(localStorage.getItem('quillory-app-title')).toBe('缓存标题')
  })

  it('a settings load replaces a title being typed', async () => {
    const { settings, appearance } = makeSettings()
    appearance.appTitle = '正在输入'
    await settings.loadSettings()
    expect(appearance.appTitle).toBe('城东石料')
  })

  it.each([
    ['saveAppTitle', (a) => { a.appTitle = ` ${'长'.repeat(40)} ` }, { app_title: '长'.repeat(32) }, '应用标题已同步保存'],
    ['saveAppTitle', (a) => { a.appTitle = '   ' }, { app_title: 'Quillory' }, '应用标题已同步保存'],
    ['resetAppTitle', () => {}, { app_title: 'Quillory' }, '已恢复默认应用标题'],
    ['removeLogo', (a) => { a.logoDataUrl = 'data:x' }, { logo_data_url: '' }, '已恢复默认品牌图标'],
    ['saveRegistrationSettings', (a) => { a.allowRegistration = false; a.registrationLimit = '' },
      { registration_open: false, registration_limit: 0 }, '账号注册设置已同步保存'],
  ])('%s sends only its fields and confirms (%#)', async (action, edit, changes, notice) => {
    const { settings, appearance, sent, notices, backups } = makeSettings()
    edit(appearance)
    await settings[action]()
    expect(sent).toEqual([changes])
    expect(notices).toEqual([[notice, 'success']])
    expect(backups()).toBe(1)
  })

  it('a mistyped registration limit is refused and nothing is sent', async () => {
    const { settings, appearance, sent, notices, backups } = makeSettings()
    appearance.registrationLimit = '1o'
    await settings.saveRegistrationSettings()
    expect(sent).toEqual([])
    expect(notices).toEqual([['最多注册账号数：请输入有效数字', 'error']])
    expect(backups()).toBe(0)
  })

  it('saves menu icons normalised and resets them to the bare defaults', async () => {
    const { settings, appearance, sent } = makeSettings()
    appearance.menuIcons.sale = 'fas fa-truck'
    appearance.menuIcons.history = 'truck'
    await settings.saveMenuIcons()
    expect(JSON.parse(sent[0].menu_icons_json)).toEqual({
      dashboard: 'fa-solid fa-chart-line', sale: 'fa-solid fa-truck', history: 'fa-solid fa-clock-rotate-left',
      operations: 'fa-solid fa-list-check', customers: 'fa-solid fa-users', settings: 'fa-solid fa-gear',
    })
    expect(appearance.menuIcons.sale).toBe('fa-solid fa-truck')
    await settings.resetMenuIcons()
    expect(Object.keys(JSON.parse(sent[1].menu_icons_json))).toEqual(['dashboard', 'sale', 'history', 'operations', 'customers', 'settings'])
    expect(JSON.parse(sent[1].menu_icons_json).sale).toBe('fa-pen-to-square')
    expect(appearance.menuIcons.sale).toBe('fa-solid fa-pen-to-square')
  })

  it.each([
    [new Error('标题太长'), '标题太长'],
    [{}, '应用标题保存失败，请检查网络'],
  ])('a failed save shows %s and reloads the service values uncached', async (error, text) => {
    const { settings, appearance, notices } = makeSettings({ failSave: error })
    appearance.appTitle = '新标题'
    await settings.saveAppTitle()
    expect(notices).toEqual([[text, 'error']])
    expect(appearance.appTitle).toBe('城东石料')
    expect(localStorage.getItem('quillory-app-title')).toBe('城东石料')
  })

  it('a storage that refuses the write fails the save after applying, then reloads', async () => {
    const storage = { getItem: () => '', setItem: () => { throw new Error('quota') } }
    const win = { document, localStorage: storage, navigator: {}, FileReader: window.FileReader }
    const { settings, appearance, notices } = makeSettings({ win })
    appearance.appTitle = '新标题'
    await settings.saveAppTitle()
    expect(notices).toEqual([['quota', 'error']])
    expect(appearance.appTitle).toBe('新标题')
    expect(document.title).toBe('新标题')
  })
})

describe('logo file', () => {
  const chosen = (file) => ({ target: { files: file ? [file] : [], value: 'C:\\fake' } })

  it.each([
    ['a text file', () => new File(['x'], 'a.txt', { type: 'text/plain' }), '请选择图片文件'],
    ['an image one byte over 2 MiB', () => new File([new Uint8Array(2097153)], 'a.png', { type: 'image/png' }), '图标文件请控制在 2MB 以内'],
  ])('refuses %s', async (_, file, text) => {
    const { settings, sent, notices } = makeSettings()
    const event = chosen(file())
    await settings.onLogoFileChosen(event)
    expect(event.target.value).toBe('')
    expect(notices).toEqual([[text, 'error']])
    expect(sent).toEqual([])
  })

  it('reads an image of exactly 2 MiB and saves it as a data URL', async () => {
    const { settings, appearance, sent, notices } = makeSettings()
    await settings.onLogoFileChosen(chosen(new File([new Uint8Array(2097152)], 'a.png', { type: 'image/png' })))
    expect(sent[0].logo_data_url).toMatch(/^data:image\/png;base64,/)
    expect(appearance.logoDataUrl).toBe(sent[0].logo_data_url)
    expect(notices).toEqual([['品牌图标已同步保存', 'success']])
  })

  it('does nothing without a file', async () => {
    const { settings, sent, notices } = makeSettings()
    await settings.onLogoFileChosen(chosen(null))
    expect([sent, notices]).toEqual([[], []])
  })
})

describe('copying a class name', () => {
  function copyWin({ clipboard, execCommand }) {
    return { document: { ...document, createElement: (t) => document.createElement(t), body: document.body, execCommand }, localStorage, navigator: { clipboard } }
  }

  it.each([
    ['the clipboard interface', { clipboard: { writeText: async () => {} } }, ['Font Awesome 图标类名已复制', 'success']],
    ['a refusing clipboard', { clipboard: { writeText: async () => { throw new Error('denied') } } }, ['请手动复制：fa-solid fa-truck-fast', 'warning']],
    ['the copy command', { execCommand: () => true }, ['Font Awesome 图标类名已复制', 'success']],
    ['a failing copy command', { execCommand: () => false }, ['请手动复制：fa-solid fa-truck-fast', 'warning']],
    ['a throwing copy command', { execCommand: () => { throw new Error('no') } }, ['请手动复制：fa-solid fa-truck-fast', 'warning']],
  ])('through %s', async (_, parts, notice) => {
    const { settings, notices } = makeSettings({ win: copyWin(parts) })
    await settings.copyIconExample()
    expect(notices).toEqual([notice])
    expect(document.querySelector('textarea')).toBeNull()
  })
})

describe('icon picker state', () => {
  it('returns to page 1 on every search change and stays within the pages', async () => {
    const appearance = createAppearance(localStorage)
    const catalogue = Array.from({ length: 100 }, (_, i) => ({ className: `fa-solid fa-i${i}`, iconName: `i${i}`, lower: `fa-solid fa-i${i}` }))
    const settings = useSettings({ appearance, ledgerApi: {}, notify: () => {}, requestAutoBackup: () => {}, catalogue })
    expect(settings.pageCount).toBe(3)
    settings.picker.iconPage = 3
    settings.picker.iconSearch = 'i'
    await nextTick()
    expect(settings.picker.iconPage).toBe(1)
    settings.picker.iconSearch = null
    await nextTick()
    expect(settings.matches).toHaveLength(100)
  })
})

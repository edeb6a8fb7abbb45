import { describe, it, expect } from 'vitest'
import { appliedSettings, cacheEntries, logoFileProblem, registrationChanges, titleToSave, normaliseMenuIcons } from './settingsRules.js'

const DEFAULT_ICONS = {
  dashboard: 'fa-solid fa-chart-line',
  sale: 'fa-solid fa-pen-to-square',
  history: 'fa-solid fa-clock-rotate-left',
  operations: 'fa-solid fa-list-check',
  customers: 'fa-solid fa-users',
  settings: 'fa-solid fa-gear',
}

describe('applied settings', () => {
  it.each([
    [{}, 'Quillory'],
    [{ app_title: '  \u3000 ' }, 'Quillory'],
    [{ app_title: 42 }, 'Quillory'],
    [{ app_title: '\u3000城东石料 ' }, '城东石料'],
    [{ app_title: 'x'.repeat(40) }, 'x'.repeat(40)],
  ])('title of %j is %s', (record, title) => {
    expect(appliedSettings(record).appTitle).toBe(title)
  })

  it.each([
    [undefined, true], [null, true], [0, true], ['', true], [true, true], ['no', true],
    [false, false], ['false', false],
  ])('registration_open %j leaves registration open: %s', (value, open) => {
    expect(appliedSettings({ registration_open: value }).allowRegistration).toBe(open)
  })

  it.each([
    ['12abc', 12], [7.9, 7], [0, 5], [-3, 5], [250, 250], [' +8', 8], ['abc', 5], [undefined, 5], [null, 5],
  ])('registration_limit %j gives %i', (value, limit) => {
    expect(appliedSettings({ registration_limit: value }).registrationLimit).toBe(limit)
  })

  it.each([
    ['not json', DEFAULT_ICONS],
    ['null', DEFAULT_ICONS],
    ['["fa-solid fa-truck"]', DEFAULT_ICONS],
    [undefined, DEFAULT_ICONS],
    ['{"sale":"fas fa-truck","extra":"fa-solid fa-bolt","history":"plain"}', { ...DEFAULT_ICONS, sale: 'fa-solid fa-truck' }],
    ['{"customers":"fa-regular fa-user"}', { ...DEFAULT_ICONS, customers: 'fa-regular fa-user' }],
  ])('menu_icons_json %j', (json, icons) => {
    const applied = appliedSettings({ menu_icons_json: json }).menuIcons
    expect(applied).toEqual(icons)
    expect(Object.keys(applied)).toEqual(Object.keys(DEFAULT_ICONS))
  })

  it('keeps a text logo unchanged and drops any other value', () => {
    expect(appliedSettings({ logo_data_url: 'data:image/png;base64,AA' }).logoDataUrl).toBe('data:image/png;base64,AA')
    expect(appliedSettings({ logo_data_url: { a: 1 } }).logoDataUrl).toBe('')
    expect(appliedSettings(null).appTitle).toBe('Quillory')
  })
})

describe('cache entries', () => {
  it('holds the title, the logo and the six normalised icons as compact JSON', () => {
    const entries = cacheEntries({ appTitle: '城东', logoDataUrl: '', menuIcons: { settings: 'fa-bolt', sale: 'word', odd: 'fa-x' } })
    expect(entries).toEqual([
      ['quillory-app-title', '城东'],
      ['quillory-logo', ''],
      ['quillory-menu-icons', JSON.stringify({ ...DEFAULT_ICONS, settings: 'fa-solid fa-bolt' })],
    ])
  })
})

describe('what the editors send', () => {
  it.each([
    ['  城东石料  ', '城东石料'],
    ['y'.repeat(40), 'y'.repeat(32)],
    [' \u3000 ', 'Quillory'],
    ['', 'Quillory'],
    // a character outside the BMP counts as two code units and is never cut in half
    ['a'.repeat(31) + '😀', 'a'.repeat(31)],
    ['a'.repeat(30) + '😀b', 'a'.repeat(30) + '😀'],
    ['a'.repeat(29) + '👍🏽', 'a'.repeat(29)],
    ['石'.repeat(40), '石'.repeat(32)],
  ])('title %j saves as %j', (typed, saved) => {
    expect(titleToSave(typed)).toBe(saved)
  })

  it.each([
    [true, '12', { registration_open: true, registration_limit: 12 }],
    [false, '', { registration_open: false, registration_limit: 0 }],
    [true, 250, { registration_open: true, registration_limit: 250 }],
    [true, '0', { registration_open: true, registration_limit: 0 }],
    [true, ' 7.9 ', { registration_open: true, registration_limit: 7.9 }],
  ])('registration %s / %j', (open, limit, changes) => {
    expect(registrationChanges(open, limit)).toEqual(changes)
  })

  it('normalises an icon field holding a plain word to its default', () => {
    expect(normaliseMenuIcons({ sale: 'truck', history: 'fa-truck' })).toEqual({
      ...DEFAULT_ICONS, history: 'fa-solid fa-truck',
    })
  })

  it.each([
    [{ type: 'image/png', size: 2097152 }, ''],
    [{ type: 'image/svg+xml', size: 10 }, ''],
    [{ type: 'image/png', size: 2097153 }, '图标文件请控制在 2MB 以内'],
    [{ type: 'text/plain', size: 10 }, '请选择图片文件'],
    [{ type: '', size: 10 }, '请选择图片文件'],
  ])('logo file %j', (file, problem) => {
    expect(logoFileProblem(file)).toBe(problem)
  })
})

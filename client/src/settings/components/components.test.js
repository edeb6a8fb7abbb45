import { describe, expect, it } from 'vitest'
import { nextTick, reactive } from 'vue'
import { createAppearance } from '../../app/appearance.js'
import { useSettings } from '../useSettings.js'
import { mountWith } from '../../../test-support/mountWith.js'
import * as screens from './index.js'

function mountScreen(name, { tab = 'general' } = {}) {
  const signOuts = []
  const nav = reactive({ settingsTab: tab })
  const settings = useSettings({
    appearance: createAppearance(localStorage), ledgerApi: {}, notify: () => {}, requestAutoBackup: () => {},
  })
  const app = { nav, session: { handleLogout: () => signOuts.push(1) } }
  const wrapper = mountWith(screens[name], { app, contexts: { settings }, attachTo: document.body })
  return { wrapper, settings, signOuts, nav }
}

describe('settings screens', () => {
  it.each([
    ['SettingsGeneral', {}, ['账号注册', '控制新设备创建账号', '应用标题', '窗口顶栏', '上传后会用于窗口栏', '退出登录'], ['菜单设置']],
    ['SystemSettingsSection', {}, ['服务端同步', '配置应用标题与品牌图标，设置会同步到服务端', '标题会显示在移动端顶部和浏览器标签页。'], ['上传后会用于窗口栏']],
    ['MenuSettingsSection', {}, ['自定义导航图标', '点击任意图标复制类名', '2753 个图标 · 第 1 / 58 页', '恢复默认图标'], ['菜单设置桌面']],
    ['MenuBlock', {}, ['菜单设置', '点击任意图标即可复制类名', '复制示例'], []],
    ['NarrowSettingsPage', {}, ['上传后会显示在窗口栏、左侧导航和移动端顶部。建议使用正方形图片。', '保存注册设置'], ['控制新设备创建账号']],
    ['NarrowSettingsPage', { tab: 'menu' }, ['Font Awesome 免费图标', '保存菜单图标'], ['保存注册设置']],
  ])('%s %j shows its texts', async (name, options, shown, absent) => {
    const { wrapper } = mountScreen(name, options)
    await nextTick()
    const text = wrapper.text()
    for (const t of shown) expect(text).toContain(t)
    for (const t of absent) expect(text).not.toContain(t)
    wrapper.unmount()
  })

  it('labels the icon fields by navigation entry and draws one page of 48 buttons', async () => {
    const { wrapper } = mountScreen('MenuBlock')
    await nextTick()
    const labels = wrapper.findAll('.v-field-label:not(.v-field-label--floating)').map((l) => l.text()).filter((t) => t.endsWith('图标'))
    expect(labels).toEqual(['仪表盘图标', '销售记账图标', '销售记录图标', '操作记录图标', '客户管理图标', '系统配置图标'])
    const buttons = wrapper.findAll('.icon-picker__button')
    expect(buttons).toHaveLength(48)
    expect(buttons[0].attributes('title')).toMatch(/^点击复制 fa-brands fa-/)
    wrapper.unmount()
  })

  it('signs out from the registration block and shows the logo remover only with a logo', async () => {
    const { wrapper, settings, signOuts } = mountScreen('SettingsGeneral')
    await nextTick()
    const buttonTexts = () => wrapper.findAll('button').map((b) => b.text())
    expect(buttonTexts().filter((t) => t === '恢复默认')).toHaveLength(1)
    settings.appearance.logoDataUrl = 'data:image/png;base64,AA'
    await nextTick()
    expect(buttonTexts().filter((t) => t === '恢复默认')).toHaveLength(2)
    expect(wrapper.find('img[alt="当前品牌图标"]').exists()).toBe(true)
    await wrapper.findAll('button').find((b) => b.text() === '退出登录').trigger('click')
    expect(signOuts).toEqual([1])
    wrapper.unmount()
  })
})

describe('narrow settings page', () => {
  it('leaves a wide-only tab of the shared tab state alone and switches between its two tabs', async () => {
    const { wrapper, nav } = mountScreen('NarrowSettingsPage', { tab: 'backup-restore' })
    await nextTick()
    await nextTick()
    expect(nav.settingsTab).toBe('backup-restore')
    expect(wrapper.text()).toContain('保存菜单图标')
    const tabs = wrapper.findAll('.narrow-settings-page__tabs button')
    await tabs[0].trigger('click')
    expect(wrapper.text()).toContain('保存注册设置')
    await tabs[0].trigger('click')
    expect(nav.settingsTab).toBe('general')
    expect(wrapper.text()).toContain('保存注册设置')
    wrapper.unmount()
  })
})

// The wide layout at 1440 x 920 and the narrow one at 390 x 844:
// navigation, remembered views and the back step.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { openPage, keepScreenshot } from '../support/browser.js'
import { useClientRig, signedInPage } from '../support/rig.js'

const ACCOUNT = { username: 'yard', password: 'red-brick-9' }
const rig = useClientRig({ before, after }, { account: ACCOUNT })

const signedIn = (viewport) => signedInPage(rig, viewport)

// Away from hover and after the UI kit's transitions.
async function settledScreenshot(page, name) {
  await page.mouse.move(1, 1)
  await page.waitForTimeout(600)
  await keepScreenshot(page, name)
}

const view = (page, layout) => page.locator(`.${layout}-main [data-view]`).first().getAttribute('data-view')
const stored = (page) => page.evaluate(() => ({
  desktop: localStorage.getItem('quillory-active-view.desktop'),
  mobile: localStorage.getItem('quillory-active-view.mobile'),
  shared: localStorage.getItem('quillory-active-view'),
}))
const depth = (page) => page.evaluate(() => history.state?.appHistoryDepth)

test('wide layout: window bar, drawer, navigation, remembered view and back step', async () => {
  const { page, errors } = await signedIn({ width: 1440, height: 920 })
  assert.equal(await view(page, 'wide'), 'dashboard', 'first start shows the dashboard')
  assert.equal(await page.locator('.window-bar__title').textContent(), 'Quillory')
  await settledScreenshot(page, 'client-wide-1440x920.png')
  for (const label of ['最小化', '最大化', '关闭']) {
    await page.getByRole('button', { name: label, exact: true }).click()
  }
  assert.equal(await page.locator('.window-bar').count(), 1, 'the controls do nothing in a plain browser')
  assert.equal(await page.locator('.bottom-nav').isVisible(), false)
  const entries = await page.locator('.side-drawer__list .v-list-item').allTextContents()
  assert.deepEqual(entries.map((t) => t.trim()), ['仪表盘', '销售记账', '销售记录', '操作记录', '客户管理', '系统配置'])
  assert.match(await page.locator('.side-drawer__source').textContent(), /已连接中心服务|中心服务未连接（仅离线缓存）/)

  await page.locator('.side-drawer__list [data-nav="history"]').click()
  assert.equal(await view(page, 'wide'), 'history')
  assert.equal((await stored(page)).desktop, 'history')
  await page.locator('.side-drawer__list [data-nav="operations"]').click()
  assert.equal(await depth(page), 2)
  await page.goBack()
  await page.waitForFunction(() => document.querySelector('.wide-main [data-view]')?.dataset.view === 'history')

  // A dialog open on a back step is closed and the view stays put.
  await page.evaluate(() => {
    const dialog = document.createElement('div')
    dialog.setAttribute('role', 'dialog')
    dialog.style.cssText = 'position:fixed;top:100px;left:300px;width:200px;height:100px;background:#fff'
    const close = document.createElement('button')
    close.textContent = '取消'
    close.setAttribute('data-android-dialog-close', '')
    close.onclick = () => dialog.remove()
    dialog.appendChild(close)
    document.body.appendChild(dialog)
  })
  const depthBefore = await depth(page)
  await page.goBack()
  await page.waitForFunction(() => !document.querySelector('[role="dialog"]'))
  await page.waitForTimeout(300)
  assert.equal(await view(page, 'wide'), 'history')
  assert.equal(await depth(page), depthBefore)

  await page.locator('.side-drawer__list [data-nav="settings"]').click()
  const tabs = await page.locator('.settings-page__tabs .v-btn').allTextContents()
  assert.deepEqual(tabs.map((t) => t.trim()), ['系统设置', '菜单设置', '商品规格配置', '备份与恢复', '作废订单'])
  await page.locator('.side-drawer__list [data-nav="operations"]').click()

  await page.reload()
  await page.locator('.app-main').waitFor()
  assert.equal(await view(page, 'wide'), 'operations', 'the last view is remembered')

  // Narrowing while the operation log shows switches to the order form.
  await page.setViewportSize({ width: 700, height: 900 })
  await page.waitForFunction(() => document.querySelector('.narrow-main [data-view]')?.dataset.view === 'sale')
  assert.deepEqual(await stored(page), { desktop: 'operations', mobile: 'sale', shared: 'sale' })
  assert.equal(await page.locator('.window-bar').count(), 0)
  await page.setViewportSize({ width: 1440, height: 920 })
  await page.locator('.window-bar').waitFor()
  assert.equal(await view(page, 'wide'), 'sale')
  assert.deepEqual(errors, [])
  await page.close()
})

test('narrow layout: bottom navigation, management menu and sections', async () => {
  const { page, errors } = await signedIn({ width: 390, height: 844 })
  assert.equal(await view(page, 'narrow'), 'sale', 'first narrow start shows the order form')
  assert.equal(await page.locator('.window-bar').count(), 0)
  assert.equal(await page.locator('.v-navigation-drawer').count(), 0)
  assert.equal(await page.locator('.page-head__title').textContent(), '销售记账')
  const buttons = await page.locator('.bottom-nav .bottom-nav__label').allTextContents()
  assert.deepEqual(buttons, ['记账', '记录', '管理'])

  await page.locator('.bottom-nav [data-nav="history"]').click()
  assert.equal(await view(page, 'narrow'), 'history')
  assert.equal((await stored(page)).mobile, 'history')

  await page.locator('.bottom-nav [data-nav="customers"]').click()
  assert.equal(await page.locator('.page-head__title').textContent(), '管理')
  const sections = await page.locator('.management-menu__entry-title').allTextContents()
  assert.deepEqual(sections, ['客户管理', '系统设置', '菜单设置', '商品规格配置', '备份与恢复', '作废订单', '操作记录'])
  await page.locator('.management-menu [data-section="brick-specs"]').click()
  assert.equal(await page.locator('.page-head__title').textContent(), '商品规格配置')
  await settledScreenshot(page, 'client-narrow-390x844.png')

  await page.getByRole('button', { name: '返回管理菜单' }).click()
  await page.locator('.management-menu').waitFor()
  assert.equal(await depth(page), 2)
  await page.locator('.management-menu [data-section="voided-orders"]').click()
  await page.locator('.bottom-nav [data-nav="customers"]').click()
  await page.locator('.management-menu').waitFor({ state: 'visible' })

  const pushed = await depth(page)
  await page.locator('.bottom-nav [data-nav="sale"]').click()
  await page.locator('.bottom-nav [data-nav="sale"]').click()
  assert.equal(await depth(page), pushed + 2, 'pressing the active button pushes one more entry')

  await page.reload()
  await page.locator('.app-main').waitFor()
  assert.equal(await view(page, 'narrow'), 'sale')
  assert.deepEqual(errors, [])
  await page.close()
})

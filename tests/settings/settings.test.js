// Settings and the operation log against the stand-in ledger service, in
// both engines: title, logo, registration and menu icons saved to the
// service and cached, the icon picker, and the log in both layouts.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { keepScreenshot } from '../support/browser.js'
import { eachEngine, useClientRig, signedInPage, onlyIn, NARROW_IS_THE_PHONE } from '../support/rig.js'

const ACCOUNT = { username: 'owner', password: 'gravel-77' }

eachEngine((engine) => {
  const rig = useClientRig({ before, after }, { engine, account: ACCOUNT })

  // A 1x1 PNG.
  const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64')

  const signedIn = (viewport) => signedInPage(rig, viewport)

  const notice = (page, text) => page.locator('.v-snackbar__content').filter({ hasText: text }).first().waitFor({ state: 'visible' })
  const serviceSettings = async () => (await rig.ledger.api('/api/settings', { token: rig.token })).body.data
  // What a paste would give: Chromium's own clipboard, or the desktop's (the
  // test display's) where the host puts what the page copies.
  const clipboardText = (page) => engine === 'webkit'
    ? execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8' })
    : page.evaluate(() => navigator.clipboard.readText())
  const cache = (page) => page.evaluate(() => ({
    title: localStorage.getItem('quillory-app-title'),
    logo: localStorage.getItem('quillory-logo'),
    icons: JSON.parse(localStorage.getItem('quillory-menu-icons') || 'null'),
  }))

  test('wide layout: general settings are saved to the service and cached', async () => {
    const { page, errors } = await signedIn({ width: 1440, height: 920 })
    await page.locator('.side-drawer__list [data-nav="settings"]').click()
    const general = page.locator('.wide-main .settings-general')
    await general.waitFor()

    const title = general.getByLabel('应用标题名称')
    await title.fill('  城东砂石建材供应站点名称很长很长很长很长很长很长很长很长  ')
    assert.match(await page.locator('.window-bar__title').textContent(), /城东砂石/, 'typing shows at once in the window bar')
    await title.press('Enter')
    await notice(page, '应用标题已同步保存')
    const saved = (await serviceSettings()).app_title
    assert.equal(saved, '城东砂石建材供应站点名称很长很长很长很长很长很长很长很长'.slice(0, 32))
    assert.equal(await title.inputValue(), saved)
    assert.equal(await page.title(), saved)
    assert.equal((await cache(page)).title, saved)

    await general.locator('.logo-block input[type="file"]').setInputFiles({ name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('hi') })
    await notice(page, '请选择图片文件')
    await general.locator('.logo-block input[type="file"]').setInputFiles({ name: 'logo.png', mimeType: 'image/png', buffer: PNG })
    await notice(page, '品牌图标已同步保存')
    await general.getByAltText('当前品牌图标').waitFor()
    assert.match((await serviceSettings()).logo_data_url, /^data:image\/png;base64,/)
    assert.match((await cache(page)).logo, /^data:image\/png;base64,/)
    assert.equal(await page.locator('.window-bar img').count(), 1, 'the window bar shows the logo')
    await general.locator('.logo-block').getByRole('button', { name: '恢复默认' }).click()
    await notice(page, '已恢复默认品牌图标')
    assert.equal((await serviceSettings()).logo_data_url, '')
    assert.equal(await general.getByAltText('当前品牌图标').count(), 0)

    await general.getByLabel('允许新账号注册').uncheck()
    await general.getByLabel('最多注册账号数').fill('12')
    await general.getByRole('button', { name: '保存注册设置' }).click()
    await notice(page, '账号注册设置已同步保存')
    const record = await serviceSettings()
    assert.equal(record.registration_open, false)
    assert.equal(record.registration_limit, 12)

    // A refused value: the service's message, then its values come back.
    await general.getByLabel('最多注册账号数').fill('250')
    await general.getByRole('button', { name: '保存注册设置' }).click()
    await page.locator('.v-snackbar__content').filter({ hasNotText: '账号注册设置已同步保存' }).first().waitFor()
    await page.waitForFunction(() => document.querySelector('.settings-general input[inputmode="decimal"]')?.value === '12')

    await general.getByRole('button', { name: '恢复默认' }).first().click()
    await notice(page, '已恢复默认应用标题')
    assert.equal((await serviceSettings()).app_title, 'Quillory')
    await keepScreenshot(page, 'settings-general-wide.png')
    assert.deepEqual(errors.filter((e) => !/status of 4\d\d/.test(e)), [])
    await page.close()
  })

  test('wide layout: icon picker and menu icons', async () => {
    if (engine === 'chromium') await rig.browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: rig.site.origin })
    const { page, errors } = await signedIn({ width: 1440, height: 920 })
    await page.locator('.side-drawer__list [data-nav="settings"]').click()
    await page.locator('.settings-page__tabs').getByRole('button', { name: '菜单设置' }).click()
    const menu = page.locator('.wide-main .menu-block')
    await menu.waitFor()
    const status = menu.locator('.icon-picker__status')
    assert.equal((await status.textContent()).trim(), '2753 个图标 · 第 1 / 58 页')
    assert.equal(await menu.locator('.icon-picker__button').count(), 48)

    await menu.locator('.icon-picker__pager button[aria-label]').filter({ hasText: '58' }).click()
    assert.equal((await status.textContent()).trim(), '2753 个图标 · 第 58 / 58 页')
    const search = menu.getByRole('textbox', { name: '搜索图标类名' })
    await search.fill('BRANDS')
    assert.equal((await status.textContent()).trim(), '530 个图标 · 第 1 / 12 页')
    await search.fill('truck-fast')
    const button = menu.getByRole('button', { name: '点击复制 fa-solid fa-truck-fast' })
    await button.first().click()
    await notice(page, 'Font Awesome 图标类名已复制')
    assert.equal(await clipboardText(page), 'fa-solid fa-truck-fast')
    await search.fill('no-such-icon-at-all')
    await menu.getByText('没有匹配的免费图标').waitFor()
    await menu.getByLabel('清除 搜索图标类名').click()
    await page.waitForFunction(() => document.querySelector('.wide-main .icon-picker__status')?.textContent.trim() === '2753 个图标 · 第 1 / 58 页')

    await menu.getByLabel('销售记账图标').fill('fas fa-truck')
    await menu.getByLabel('销售记录图标').fill('truck')
    await menu.getByRole('button', { name: '保存菜单图标' }).click()
    await notice(page, '菜单图标已同步保存')
    const icons = JSON.parse((await serviceSettings()).menu_icons_json)
    assert.equal(icons.sale, 'fa-solid fa-truck')
    assert.equal(icons.history, 'fa-solid fa-clock-rotate-left')
    assert.equal(await menu.getByLabel('销售记账图标').inputValue(), 'fa-solid fa-truck')
    assert.equal((await cache(page)).icons.sale, 'fa-solid fa-truck')
    assert.equal(await page.locator('.side-drawer__list [data-nav="sale"] svg[data-icon="truck"]').count(), 1)
    await keepScreenshot(page, 'settings-menu-wide.png')

    await menu.getByRole('button', { name: '恢复默认图标' }).click()
    await notice(page, '已恢复默认菜单图标')
    assert.equal(JSON.parse((await serviceSettings()).menu_icons_json).sale, 'fa-pen-to-square')
    assert.equal(await page.locator('.side-drawer__list [data-nav="sale"] svg[data-icon="pen-to-square"]').count(), 1)
    assert.deepEqual(errors, [])
    await page.close()
  })

  test('wide layout: the operation log shows the changes; a settings change does not reload it', async () => {
    const { page, errors } = await signedIn({ width: 1440, height: 920 })
    await page.locator('.side-drawer__list [data-nav="operations"]').click()
    const view = page.locator('.wide-main .operations-wide')
    const rows = view.locator('tbody tr.operations-row')
    await rows.first().waitFor()
    const first = await rows.allInnerTexts()
    assert.ok(first.some((t) => t.includes('修改系统配置') && t.includes('系统配置') && t.includes('owner')), first.join('\n'))
    assert.ok(first.some((t) => t.includes('应用标题：')), 'the title change shows its label')
    assert.ok(first.some((t) => /允许注册：true → false/.test(t)), first.join('\n'))
    assert.ok(first.some((t) => /PUT \/api\/settings/.test(t)))
    assert.match(await rows.first().locator('td').first().textContent(), /^\d{4}-\d\d-\d\d \d/)

    // A settings change from elsewhere does not reload the log.
    const count = await rows.count()
    await rig.ledger.api('/api/settings', { method: 'PUT', token: rig.token, body: { app_title: '别处改的' } })
    await page.waitForFunction(() => document.querySelector('.window-bar__title')?.textContent.includes('别处改的'))
    await page.waitForTimeout(300)
    assert.equal(await rows.count(), count)
    // The refresh button does.
    await view.getByRole('button', { name: '刷新' }).click()
    await page.waitForFunction((n) => document.querySelectorAll('.operations-wide tbody tr.operations-row').length === n + 1, count)
    await keepScreenshot(page, 'operations-wide.png')
    assert.deepEqual(errors, [])
    await page.close()
  })

  test('narrow layout: settings sections and the operation log', onlyIn(engine, 'chromium', NARROW_IS_THE_PHONE), async () => {
    const { page, errors } = await signedIn({ width: 390, height: 844 })
    await page.locator('.bottom-nav').getByRole('button', { name: '管理' }).click()
    await page.locator('.management-menu [data-section="system-settings"]').click()
    const section = page.locator('.narrow-main .system-settings-section')
    await section.waitFor()
    await section.getByText('服务端同步').waitFor()
    const title = section.getByLabel('应用标题名称')
    assert.equal(await title.inputValue(), '别处改的')
    await title.fill('窄屏标题')
    await section.getByRole('button', { name: '保存标题' }).click()
    await notice(page, '应用标题已同步保存')
    assert.equal(await page.locator('.page-head__brand').textContent(), '窄屏标题')
    await keepScreenshot(page, 'settings-narrow.png')

    await page.locator('.narrow-main').getByRole('button', { name: '返回管理菜单' }).click()
    await page.locator('.management-menu [data-section="menu-settings"]').click()
    const menu = page.locator('.narrow-main .menu-settings-section')
    await menu.getByText('自定义导航图标').waitFor()
    assert.equal(await menu.locator('.icon-picker__button').count(), 48)
    await menu.getByLabel('客户管理图标').fill('fa-regular fa-user')
    await menu.getByRole('button', { name: '保存菜单图标' }).click()
    await notice(page, '菜单图标已同步保存')
    assert.equal(await page.locator('.bottom-nav svg[data-icon="user"][data-prefix="far"]').count(), 1)

    await page.locator('.narrow-main').getByRole('button', { name: '返回管理菜单' }).click()
    await page.locator('.management-menu [data-section="operation-logs"]').click()
    const items = page.locator('.narrow-main .operations-list .operations-item')
    await items.first().waitFor()
    assert.match(await items.first().textContent(), /系统配置 · 系统配置 · 修改系统配置/)
    assert.match(await items.first().textContent(), /owner · \d{4}-\d\d-\d\d /)
    await keepScreenshot(page, 'operations-narrow.png')
    assert.deepEqual(errors, [])
    await page.close()
  })
})

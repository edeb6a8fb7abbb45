// What a clerk meets at the edges of the screens: the window bar's buttons
// below the scrollbar, the drawer's menu button between 1120 and 1279 px,
// long names in the tables, the kit's date and time pickers, a narrow
// back step onto the operation log, the payment label at 320 px and the
// texts shown when the service cannot be reached.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { keepScreenshot } from '../support/browser.js'
import { eachEngine, useClientRig, signedInPage } from '../support/rig.js'

const ACCOUNT = { username: 'yard', password: 'long-names-7' }
const LONG_NAME = '城东建材有限公司第一分公司'.repeat(12)
const UNREACHABLE = '无法连接中心服务，请检查网络或服务是否启动'

// A pointer resting on an element, the same in both engines.
const pointAt = (locator) => locator.evaluate((e) => e.dispatchEvent(new MouseEvent('mouseenter')))

// A phone-sized screen of the client, { resize(size), leave() }. Chromium's
// viewport shrinks; the program's window is never narrower than 1120 px, so
// in WebKitGTK the client runs in a frame of that size laid over the window,
// and the driver works inside the frame until it leaves.
async function phoneScreen(page, size) {
  if (page.engine !== 'webkit') {
    await page.setViewportSize(size)
    return { resize: (s) => page.setViewportSize(s), leave: () => page.close() }
  }
  await page.evaluate((s) => new Promise((resolve) => {
    const frame = document.createElement('iframe')
    frame.id = 'phone-frame'
    Object.assign(frame.style, { position: 'fixed', left: '0', top: '0', width: `${s.width}px`, height: `${s.height}px`, border: '0', zIndex: '100000', background: '#fff' })
    frame.onload = () => resolve()
    frame.src = '/'
    document.body.append(frame)
  }), size)
  const frame = await page._command('POST', '/element', { using: 'css selector', value: '#phone-frame' })
  await page._command('POST', '/frame', { id: frame })
  await page.locator('.app-main').waitFor({ timeout: 30000 })
  return {
    resize: (s) => page.evaluate((t) => { Object.assign(frameElement.style, { width: `${t.width}px`, height: `${t.height}px` }) }, s),
    leave: async () => {
      await page._command('POST', '/frame/parent', {})
      await page.evaluate(() => document.getElementById('phone-frame')?.remove())
    },
  }
}

eachEngine((engine) => {
  const rig = useClientRig({ before, after }, { engine, account: ACCOUNT, setup: seed })
  const signedIn = (viewport) => signedInPage(rig, viewport)
  const nav = (page, id) => page.locator(`.side-drawer__list [data-nav="${id}"]`).click()

  async function seed({ ledger, token }) {
    const customer = await ledger.api('/api/customers', { method: 'POST', token, body: { name: LONG_NAME, phone: '139', address: '北区'.repeat(80) } })
    for (let i = 0; i < 25; i++) {
      await ledger.api('/api/orders', {
        method: 'POST',
        token,
        body: {
          customer_id: customer.body.data.id, notes: '', sold_at: `2025-03-${String(1 + (i % 9)).padStart(2, '0')}T08:30`, payment_status: 'paid', price_source: 'manual',
          items: [{ product_id: 7, sale_mode: 'piece', quantity: 100 + i, vehicle_type: null, unit_price: 0.5, freight_amount: 0 }],
        },
      })
    }
  }

  test('wide: the page scrolls below the window bar, and long names are cut with the whole text on hover', async () => {
    const { page, errors } = await signedIn({ width: 1440, height: 720 })
    await nav(page, 'history')
    await page.locator('.history-view--wide .history-row').first().waitFor()
    const box = await page.evaluate(() => {
      const s = document.querySelector('.v-main__scroller')
      const close = [...document.querySelectorAll('.window-bar button')].find((b) => b.getAttribute('aria-label') === '关闭').getBoundingClientRect()
      const hit = document.elementFromPoint(close.right - 2, close.top + close.height / 2)
      return {
        top: s.getBoundingClientRect().top,
        bar: document.querySelector('.window-bar').getBoundingClientRect().bottom,
        page: document.documentElement.scrollHeight,
        inner: innerHeight,
        scrolls: s.scrollHeight > s.clientHeight,
        closeHit: hit?.closest('button')?.getAttribute('aria-label') ?? null,
      }
    })
    assert.ok(box.top >= box.bar, 'the scrolling area starts below the window bar')
    assert.equal(box.page, box.inner, 'the document itself does not scroll')
    assert.ok(box.scrolls, 'the list scrolls inside the main area')
    assert.equal(box.closeHit, '关闭', 'the whole close button takes the click')

    for (const id of ['history', 'customers', 'dashboard']) {
      await nav(page, id)
      const table = page.locator('.wide-main table').first()
      await table.waitFor()
      const [scrollWidth, width] = await table.evaluate((t) => [t.scrollWidth, t.parentElement.clientWidth])
      assert.ok(scrollWidth <= width + 1, `${id}: the table stays as wide as the page (${scrollWidth} > ${width})`)
      if (id !== 'dashboard') assert.ok(await page.locator('.wide-main .actions-col button').first().isVisible(), `${id}: the row buttons are in view`)
    }
    await nav(page, 'customers')
    const name = page.locator('.customers-table .cell-text').first()
    assert.ok(await name.evaluate((e) => e.scrollWidth > e.clientWidth), 'the long name is cut')
    await pointAt(name)
    const tooltip = page.locator('.v-overlay--active .cell-text__tooltip')
    await tooltip.waitFor()
    assert.equal((await tooltip.textContent()).trim(), LONG_NAME)
    await keepScreenshot(page, 'long-names-wide.png')
    assert.deepEqual(errors, [])
  })

  test('1200 px: a closed overlay drawer is opened by the window bar\u2019s menu button, and put away by a choice', async () => {
    const { page } = await signedIn({ width: 1440, height: 800 })
    assert.equal(await page.locator('.window-bar__menu').count(), 0, 'no menu button while the drawer is beside the page')
    await page.setViewportSize({ width: 1200, height: 800 })
    const menu = page.getByRole('button', { name: '打开导航菜单' })
    await menu.waitFor()
    await menu.click()
    await page.locator('.side-drawer').getByText('销售记录').waitFor()
    await nav(page, 'history')
    await page.locator('.history-view--wide').waitFor()
    await menu.waitFor()
    assert.equal(await page.locator('.v-navigation-drawer--active').count(), 0)
  })

  test('wide: the history dates and the sale time are picked on the kit\u2019s calendar and clock', async () => {
    const { page, errors } = await signedIn({ width: 1440, height: 920 })
    await nav(page, 'history')
    const from = page.locator('.history-view--wide .date-field input').first()
    assert.equal(await from.inputValue(), '', 'an empty bound shows no date')
    assert.equal(await from.getAttribute('placeholder'), '选择日期')
    await from.click()
    const calendar = page.locator('.v-overlay--active .v-date-picker')
    await calendar.waitFor()
    assert.deepEqual((await calendar.locator('.v-date-picker-month__weekday').allTextContents()).map((t) => t.trim()),
      ['一', '二', '三', '四', '五', '六', '日'], 'zh-Hans, Monday first')
    const shownMonth = await calendar.locator('.v-date-picker-controls').textContent()
    assert.ok(/\d{1,2}月/.test(shownMonth) && /\d{4}年/.test(shownMonth), `the month and year in Chinese: ${shownMonth}`)
    // the 15th of the month shown (the current one: no bound is set)
    await calendar.locator('.v-date-picker-month__day:not(.v-date-picker-month__day--adjacent)').getByText('15', { exact: true }).click()
    const now = new Date()
    assert.equal(await from.inputValue(), `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}-15`)
    await page.locator('.history-view--wide').getByText('没有匹配的销售记录').waitFor()
    await page.locator('.history-view--wide .date-field').first().locator('.v-field__clearable .v-icon').click()
    assert.equal(await from.inputValue(), '')
    await page.locator('.history-view--wide .history-row').first().waitFor()

    await page.locator('.history-view--wide .history-row').first().getByRole('button', { name: '编辑记录' }).click()
    const edit = page.locator('.order-edit-dialog')
    await edit.waitFor()
    const soldAt = edit.getByLabel('成交时间', { exact: true })
    assert.match(await soldAt.inputValue(), /^2025-03-\d\d 08:30$/)
    await soldAt.click()
    const clock = page.locator('.v-overlay--active .v-time-picker')
    await clock.waitFor()
    assert.equal(await clock.locator('.v-time-picker-controls__ampm').count(), 0, '24-hour clock')
    await page.locator('.v-overlay--active .date-time-field__pickers').getByRole('button', { name: '确定' }).click()
    assert.match(await soldAt.inputValue(), /^2025-03-\d\d 08:30$/, 'confirming unchanged keeps the time')
    await keepScreenshot(page, 'edit-sale-time.png')
    await edit.getByRole('button', { name: '取消' }).click()
    await edit.waitFor({ state: 'hidden' })
    assert.deepEqual(errors, [])
  })

  test('narrow: a back step onto the operation log opens its section; at 320 px the payment label stays on one line', async () => {
    const { page, errors } = await signedIn({ width: 1440, height: 900 })
    const phone = await phoneScreen(page, { width: 1440, height: 900 })
    try {
      await nav(page, 'operations')
      await nav(page, 'customers')
      await phone.resize({ width: 390, height: 844 })
      await page.evaluate(() => history.back())
      await page.locator('.narrow-main .operations-narrow').waitFor()
      assert.equal(await page.locator('.narrow-main .page-head__title').textContent(), '操作记录')

      await phone.resize({ width: 320, height: 640 })
      await page.locator('.v-bottom-navigation').getByRole('button', { name: '记账' }).click()
      const label = page.locator('.sale-view--narrow .payment-switch .v-label')
      await label.waitFor()
      assert.equal((await label.textContent()).trim(), '已付款')
      const lines = await label.evaluate((e) => {
        const range = document.createRange()
        range.selectNodeContents(e)
        return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size
      })
      assert.equal(lines, 1, 'the label is one line')
      await keepScreenshot(page, 'payment-label-320.png')
      assert.deepEqual(errors, [])
    } finally {
      await phone.leave()
    }
  })

  // The last test of the file: it stops the service.
  test('the service out of reach: the gate says so in Chinese', async () => {
    const { page } = await signedIn({ width: 1440, height: 900 })
    await rig.ledger.stop()
    await page.evaluate(() => localStorage.clear())
    await page.reload()
    await page.getByLabel('账号').fill(ACCOUNT.username)
    await page.getByLabel('密码').fill(ACCOUNT.password)
    await page.getByRole('button', { name: '登录', exact: true }).click()
    await page.locator('.login-gate .v-alert').filter({ hasText: UNREACHABLE }).waitFor()
    await page.close()
  })
})

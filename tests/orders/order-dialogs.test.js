// The order dialogs against the stand-in ledger service: detail, edit and
// void from the sales list, and the voided orders list with its restore, in
// the wide and the narrow layout.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { keepScreenshot } from '../support/browser.js'
import { eachEngine, useClientRig, signedInPage, onlyIn, NARROW_IS_THE_PHONE } from '../support/rig.js'
import { pick, fill, notice } from '../support/sales-ui.js'

const ACCOUNT = { username: 'desk', password: 'sand-and-stone-3' }

eachEngine((engine) => {
  // The orders are made once the rig's service is up.
  const rig = useClientRig({ before, after }, { engine, account: ACCOUNT, setup: seed })

  const api = (path, options = {}) => rig.ledger.api(path, { token: rig.token, ...options })
  const orderOf = async (id) => (await api(`/api/orders/${id}`)).body.data

  let customerId
  let weighed
  let mixed

  async function seed() {
    customerId = (await api('/api/customers', { method: 'POST', body: { name: '王建', phone: '13800000001' } })).body.data.id
    await api('/api/customers', { method: 'POST', body: { name: '李工' } })
    weighed = (await api('/api/orders', {
      method: 'POST',
      body: {
        customer_id: customerId, sold_at: '2025-03-04T09:30', notes: '夜间送货',
        items: [{ product_id: 1, sale_mode: 'ton', quantity: 17.66, tare_weight_ton: 12.34, gross_weight_ton: 30, unit_price: 80, freight_amount: 0 }],
      },
    })).body.data
    mixed = (await api('/api/orders', {
      method: 'POST',
      body: {
        customer_id: customerId, sold_at: '2025-03-05T10:00',
        items: [
          { product_id: 5, sale_mode: 'ton', quantity: 2, unit_price: 500, freight_amount: 0 },
          { product_id: 2, sale_mode: 'vehicle_with_freight', vehicle_type: 'small', quantity: 1, unit_price: 400, freight_amount: 30 },
        ],
      },
    })).body.data
  }

  const signedIn = (viewport) => signedInPage(rig, viewport)

  const wideRow = (page, orderNo) => page.locator('.history-view--wide .history-row').filter({ hasText: orderNo }).first()

  test('wide: the detail of a weighed order, then its edit', async () => {
    const { page, errors } = await signedIn({ width: 1440, height: 920 })
    await page.locator('.side-drawer__list [data-nav="history"]').click()
    await wideRow(page, weighed.order_no).getByRole('button', { name: '查看详情' }).click()
    const detail = page.locator('.order-detail-dialog')
    await detail.locator('.detail-line').first().waitFor()
    assert.equal((await detail.locator('.detail-order-no').textContent()).trim(), weighed.order_no)
    assert.equal((await detail.locator('.detail-sold-at').textContent()).trim(), '2025-03-04 09:30:00')
    assert.match(await detail.locator('.detail-customer').textContent(), /王建\s*13800000001/)
    const cells = await detail.locator('.detail-line').first().locator('td').allInnerTexts()
    assert.deepEqual(cells.map((t) => t.replace(/\s+/g, ' ').trim()), [
      '水洗砂', '按吨过磅', '17.66 吨', '皮 12.340 吨 · 毛 30.000 吨 净 17.660 吨', '¥80 / 吨', '¥0', '¥1,412.8',
    ])
    assert.match(await detail.locator('.detail-notes').textContent(), /夜间送货/)

    await detail.getByRole('button', { name: '编辑订单' }).click()
    const edit = page.locator('.order-edit-dialog')
    await edit.waitFor()
    await detail.waitFor({ state: 'hidden' })
    assert.equal(await edit.getByLabel('成交时间', { exact: true }).inputValue(), '2025-03-04 09:30')
    assert.match(await edit.locator('.edit-net').textContent(), /净重：17\.66 吨/)
    await fill(edit, '皮重', 13)
    assert.match(await edit.locator('.edit-net').textContent(), /净重：17\.00 吨/)
    await pick(page, edit, '付款状态', '未付款')
    await fill(edit, '备注（可选）', '')
    await edit.getByRole('button', { name: '保存修改' }).click()
    await notice(page, '销售记录已更新')
    await edit.waitFor({ state: 'hidden' })

    const saved = await orderOf(weighed.id)
    assert.equal(Number(saved.items[0].quantity), 17)
    assert.equal(Number(saved.items[0].tare_weight_ton), 13)
    assert.equal(saved.payment_status, 'unpaid')
    assert.equal(saved.status, 'confirmed')
    assert.equal(saved.notes ?? '', '')
    assert.match(await wideRow(page, weighed.order_no).textContent(), /未付款/)
    assert.deepEqual(errors, [])
    await page.close()
  })

  test('wide: an incomplete edit is refused, a product change clears the line', async () => {
    const { page } = await signedIn({ width: 1440, height: 920 })
    await page.locator('.side-drawer__list [data-nav="history"]').click()
    await wideRow(page, mixed.order_no).getByRole('button', { name: '编辑记录' }).click()
    const edit = page.locator('.order-edit-dialog')
    await edit.waitFor()
    const lines = edit.locator('.edit-line')
    assert.equal(await lines.count(), 2)
    assert.equal(await lines.nth(1).getByLabel('车型').count(), 1, 'a vehicle line offers the vehicle type')
    await pick(page, lines.nth(0), '商品', '425水泥')
    assert.equal(await lines.nth(0).getByLabel('数量').inputValue(), '')
    await edit.getByRole('button', { name: '保存修改' }).click()
    await notice(page, '请完善客户、商品、数量和成交价')
    assert.ok(await edit.isVisible(), 'the dialog stays open')
    await fill(lines.nth(0), '数量', 3)
    await fill(lines.nth(0), '成交价', 520)
    await lines.nth(1).getByRole('button', { name: '删除商品明细' }).click()
    assert.equal(await lines.count(), 1)
    assert.equal(await edit.getByRole('button', { name: '删除商品明细' }).count(), 0, 'the last line cannot be removed')
    await edit.getByRole('button', { name: '保存修改' }).click()
    await notice(page, '销售记录已更新')
    const saved = await orderOf(mixed.id)
    assert.deepEqual(saved.items.map((i) => [i.product_id, i.sale_mode, Number(i.quantity), Number(i.unit_price)]), [[6, 'ton', 3, 520]])
    await page.close()
  })

  test('wide: voiding from the list, then restoring from the voided orders tab', async () => {
    const { page, errors } = await signedIn({ width: 1440, height: 920 })
    await page.locator('.side-drawer__list [data-nav="history"]').click()
    await wideRow(page, mixed.order_no).getByRole('button', { name: '删除记录' }).click()
    const dialog = page.locator('.void-order-dialog')
    await dialog.waitFor()
    assert.match(await dialog.textContent(), new RegExp(`确定作废订单“${mixed.order_no}”吗？`))
    await dialog.getByRole('button', { name: '确认作废' }).click()
    await notice(page, '销售记录已作废')
    await dialog.waitFor({ state: 'hidden' })
    assert.equal((await orderOf(mixed.id)).status, 'cancelled')
    await page.locator('.history-view--wide .history-row').filter({ hasText: mixed.order_no }).waitFor({ state: 'detached' })

    await page.locator('.side-drawer__list [data-nav="settings"]').click()
    await page.locator('.settings-page__tabs .v-btn').filter({ hasText: '作废订单' }).click()
    const list = page.locator('.voided-orders--wide')
    const row = list.locator('.voided-row').filter({ hasText: mixed.order_no })
    await row.waitFor()
    assert.match(await row.textContent(), /王建/)
    await row.getByRole('button', { name: '查看详情' }).click()
    const detail = page.locator('.order-detail-dialog')
    await detail.locator('.detail-line').first().waitFor()
    assert.equal((await detail.locator('.detail-order-no').textContent()).trim(), mixed.order_no)
    await detail.getByRole('button', { name: '关闭', exact: true }).click()
    await detail.waitFor({ state: 'hidden' })

    await row.getByRole('button', { name: '恢复订单' }).click()
    const confirm = page.locator('.restore-order-dialog')
    await confirm.waitFor()
    assert.match(await confirm.textContent(), new RegExp(`确认恢复订单 ${mixed.order_no} 吗？`))
    await keepScreenshot(page, 'orders-restore-wide.png')
    await confirm.getByRole('button', { name: '恢复订单' }).click()
    await notice(page, '订单已恢复到销售记录')
    await list.getByText('暂无作废订单').waitFor()
    assert.equal((await orderOf(mixed.id)).status, 'confirmed')
    await page.locator('.side-drawer__list [data-nav="history"]').click()
    await wideRow(page, mixed.order_no).waitFor()
    assert.deepEqual(errors, [])
    await page.close()
  })

  test('narrow: voiding from the sales list, then restoring from the voided orders section', onlyIn(engine, 'chromium', NARROW_IS_THE_PHONE), async () => {
    const { page, errors } = await signedIn({ width: 390, height: 844 })
    await page.locator('.bottom-nav [data-nav="history"]').click()
    const row = page.locator('.history-view--narrow .history-row').filter({ hasText: '2025-03-04 09:30' }).first()
    await row.getByRole('button', { name: '删除记录' }).click()
    const voiding = page.locator('.void-order-dialog')
    await voiding.waitFor()
    await voiding.getByRole('button', { name: '确认作废' }).click()
    await notice(page, '销售记录已作废')
    await row.waitFor({ state: 'detached' })
    assert.equal((await orderOf(weighed.id)).status, 'cancelled')

    await page.locator('.bottom-nav [data-nav="customers"]').click()
    await page.locator('.management-menu [data-section="voided-orders"]').click()
    const section = page.locator('.voided-orders--narrow')
    const entry = section.locator('.voided-row').filter({ hasText: weighed.order_no })
    await entry.waitFor()
    assert.match(await entry.textContent(), /王建/)
    assert.match(await entry.textContent(), /2025-03-04 09:30:00 · ¥1,360/)

    await entry.getByRole('button', { name: '查看详情' }).click()
    const detail = page.locator('.order-detail-dialog')
    await detail.locator('.detail-line').first().waitFor()
    // a host back key closes the detail dialog first
    assert.equal(await page.evaluate(() => window.__quilloryAndroidBack()), true)
    await detail.waitFor({ state: 'hidden' })

    await entry.getByRole('button', { name: '恢复订单' }).click()
    const confirm = page.locator('.restore-order-dialog')
    await confirm.waitFor()
    await keepScreenshot(page, 'orders-restore-narrow.png')
    await confirm.getByRole('button', { name: '恢复订单' }).click()
    await notice(page, '订单已恢复到销售记录')
    await section.getByText('暂无作废订单').waitFor()
    assert.equal((await orderOf(weighed.id)).status, 'confirmed')
    assert.deepEqual(errors, [])
    await page.close()
  })
})

// A whole sales day against the stand-in ledger service: customers, brick
// price ranges, one order of each line kind (a mixed order of three lines
// among them), the sales list, the dashboard, price suggestions, refusals,
// and both layouts.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { launchBrowser, openPage, keepScreenshot } from '../support/browser.js'
import { eachEngine, useClientRig, signedInPage, onlyIn, NARROW_IS_THE_PHONE } from '../support/rig.js'
import { pick, fill, notice, clickDrawer } from '../support/sales-ui.js'
import { recordWrites, writesWithBodies } from '../support/requests.js'

const money = (v) => `¥${new Intl.NumberFormat('zh-CN', { maximumFractionDigits: 2 }).format(Number(v))}`

eachEngine((engine) => {
  let wide
  let productId
  const rig = useClientRig({ before, after }, {
    engine,
    account: { username: 'clerk', password: 'pass-1234' },
    async setup() {
      const products = (await api('/api/products')).body.data
      productId = (name) => products.find((p) => p.name === name).id
      wide = await signedInPage(rig)
      await recordWrites(wide.page)
      await wide.page.getByText('早上好，今天也顺利开单').waitFor()
    },
  })
  const api = (path, options = {}) => rig.ledger.api(path, { token: rig.token, ...options })

  const saleRoot = () => wide.page.locator('.sale-view--wide')
  const latestOrder = async () => (await api('/api/orders?page_size=1&include_items=true')).body.data[0]

  async function newSale() {
    await clickDrawer(wide.page, '销售记账')
    await saleRoot().waitFor()
  }

  async function line(root, { product, mode, vehicle, values }) {
    const page = wide.page
    await pick(page, root, '产品', product)
    if (mode) await pick(page, root, '销售方式', mode)
    if (vehicle) await root.getByRole('button', { name: vehicle }).click()
    for (const [label, value] of Object.entries(values)) await fill(root, label, value)
  }

  // Saves the form, checks the items the page sent as typed, the preview
  // against the stored order and the top rows.
  async function saveAndCompare(root, itemsSent) {
    const page = wide.page
    const expectedLines = itemsSent.length
    const preview = (await root.locator('.preview-total').textContent()).trim()
    await writesWithBodies(page, rig.ledger.origin)
    await root.getByRole('button', { name: '保存销售记录' }).click()
    await notice(page, '销售记录已保存')
    await page.locator('.history-view--wide').waitFor()
    const [sent, ...more] = await writesWithBodies(page, rig.ledger.origin)
    assert.equal(sent.write, 'POST /api/orders')
    assert.deepEqual(more, [])
    assert.deepEqual(sent.body.items, itemsSent.map(({ product, ...item }) => ({ product_id: productId(product), ...item })))
    const order = await latestOrder()
    assert.equal(order.items.length, expectedLines)
    assert.equal(money(order.total_amount), preview, 'the preview equals the stored total')
    const rows = page.locator('.history-view--wide .history-row')
    for (let i = 0; i < expectedLines; i++) {
      const row = rows.nth(i)
      assert.match(await row.textContent(), new RegExp(order.order_no))
      assert.equal((await row.locator('.row-total').textContent()).trim(), money(order.items[i].line_amount))
    }
    return order
  }

  test('customers are created, edited and searched', async () => {
    const { page } = wide
    await clickDrawer(page, '客户管理')
    const view = page.locator('.customers-view--wide')
    for (const [name, phone, address] of [['王建', '13800000001', 'ABC 北区工地'], ['李工', '13900000002', '南区'], ['张三', '', '']]) {
      await view.getByRole('button', { name: '新增客户' }).click()
      const dialog = page.locator('.customer-dialog')
      await fill(dialog, '客户名称', `  ${name} `)
      if (phone) await fill(dialog, '联系电话（可选）', phone)
      if (address) await fill(dialog, '地址 / 工地（可选）', address)
      await dialog.getByRole('button', { name: '保存客户' }).click()
      await notice(page, '客户已新增并选中')
      await dialog.waitFor({ state: 'hidden' })
    }
    assert.deepEqual(await view.locator('.customer-row td:first-child').allTextContents(), ['张三', '李工', '王建'])
    await view.locator('.customer-row').filter({ hasText: '李工' }).getByRole('button', { name: '编辑客户' }).click()
    await fill(page.locator('.customer-dialog'), '地址 / 工地（可选）', '南区二期')
    await page.locator('.customer-dialog').getByRole('button', { name: '保存修改' }).click()
    await notice(page, '客户信息已更新')
    await view.getByPlaceholder('搜索客户名称、电话或地址').fill(' abc ')
    assert.deepEqual(await view.locator('.customer-row td:first-child').allTextContents(), ['王建'])
    await view.getByPlaceholder('搜索客户名称、电话或地址').fill('')
    const stored = (await api('/api/customers?page_size=100')).body.data
    assert.deepEqual(stored.map((c) => c.name).sort(), ['张三', '李工', '王建'].sort())
  })

  test('brick price ranges are checked and saved', async () => {
    const { page } = wide
    await page.locator('.v-navigation-drawer').getByRole('button', { name: '系统配置' }).click()
    await page.getByRole('button', { name: '商品规格配置' }).click()
    const panel = page.locator('.brick-specs')
    const red = panel.locator('.brick-block[data-code="RED_BRICK"]')
    await red.getByRole('button', { name: '新增区间' }).click()
    await panel.getByRole('button', { name: '保存商品规格' }).click()
    await notice(page, '红砖第 1 个区间：最小块数必须是正整数')
    await panel.locator('.brick-spec-error').filter({ hasText: '红砖第 1 个区间' }).waitFor()
    const rowAt = (i) => red.locator('.brick-row').nth(i)
    await fill(rowAt(0), '最小块数', 1)
    await fill(rowAt(0), '最大块数（可空）', 999)
    await fill(rowAt(0), '单价 / 块', 0.5)
    await red.getByRole('button', { name: '新增区间' }).click()
    await fill(rowAt(1), '最小块数', 1000)
    await fill(rowAt(1), '单价 / 块', 0.45)
    await panel.getByRole('button', { name: '保存商品规格' }).click()
    await notice(page, '商品规格已保存')
    const stored = (await api('/api/brick-specs')).body.data
    assert.deepEqual(stored.map((r) => [r.product_code, r.min_quantity, r.max_quantity, Number(r.unit_price)]), [
      ['RED_BRICK', 1, 999, 0.5], ['RED_BRICK', 1000, null, 0.45],
    ])
  })

  test('a mixed order of three lines: weighed aggregate, cement by the bag and bricks', async () => {
    const { page } = wide
    await newSale()
    const root = saleRoot()
    await pick(page, root, '客户', '王建')
    await line(root, { product: '水洗砂', mode: '按吨过磅', values: { 皮重: 1.2344, 毛重: 3, 成交价: 40 } })
    assert.match(await root.textContent(), /净重：1\.766 吨/)
    await root.getByRole('button', { name: '加入当前商品并继续添加' }).click()
    await notice(page, '已加入订单明细，可继续添加其他商品')
    await line(root, { product: '425水泥', mode: '按袋销售', values: { 原始数量: 40, 成交价: 25, '运费（可选）': 20 } })
    await root.getByRole('button', { name: '加入当前商品并继续添加' }).click()
    // A price typed before the count is replaced by the range's.
    await line(root, { product: '红砖', values: { 成交价: 0.6, 原始数量: 1200 } })
    assert.equal(await root.getByLabel('成交价', { exact: true }).inputValue(), '0.45', 'the brick range sets the price')
    assert.match(await root.textContent(), /1000-以上 块，已自动匹配 ¥0\.45\/块/)
    assert.match(await root.locator('.conversion-tons').textContent(), /3\.77 吨/)
    const order = await saveAndCompare(root, [
      { product: '水洗砂', sale_mode: 'ton', quantity: 1.766, vehicle_type: null, unit_price: 40, freight_amount: 0, tare_weight_ton: 1.2344, gross_weight_ton: 3, weight_ton: 1.766 },
      { product: '425水泥', sale_mode: 'bag', quantity: 40, vehicle_type: null, unit_price: 25, freight_amount: 20, bag_weight_kg: 50 },
      { product: '红砖', sale_mode: 'piece', quantity: 1200, vehicle_type: null, unit_price: 0.45, freight_amount: 0 },
    ])
    assert.deepEqual(order.items.map((i) => i.sale_mode), ['ton', 'bag', 'piece'])
    assert.equal(Number(order.items[0].quantity), 1.766)
    await keepScreenshot(page, 'sales-history-wide.png')
  })

  test('one order of each other line kind, sent as typed, with the service amounts on top', async () => {
    const { page } = wide
    const none = { vehicle_type: null, freight_amount: 0 }
    const kinds = [
      { customer: '李工', product: '河沙', mode: '按方销售含运费', values: { 原始数量: 10, 成交价: 60.5, '运费（可选）': 30 },
        sent: { sale_mode: 'volume_with_freight', quantity: 10, vehicle_type: null, unit_price: 60.5, freight_amount: 30, volume_m3: 10 } },
      { customer: '王建', product: '水洗砂', mode: '按方优惠含运费', values: { 原始数量: 4.5, 成交价: 55, '运费（可选）': 12.5 },
        sent: { sale_mode: 'volume_discount_with_freight', quantity: 4.5, vehicle_type: null, unit_price: 55, freight_amount: 12.5, volume_m3: 4.5 } },
      { customer: '李工', product: '1-3石', mode: '按车销售含运费', vehicle: '小车 · 3 方', values: { 原始数量: 2, 成交价: 333.33 },
        sent: { sale_mode: 'vehicle_with_freight', quantity: 2, ...none, vehicle_type: 'small', unit_price: 333.33 } },
      { customer: '王建', product: '1-3石', mode: '按车销售含运费', vehicle: '大车 · 8 方', values: { 原始数量: 1, 成交价: 780, '运费（可选）': 50 },
        sent: { sale_mode: 'vehicle_with_freight', quantity: 1, vehicle_type: 'large', unit_price: 780, freight_amount: 50 } },
      // No vehicle picked: the item goes out without one.
      { customer: '张三', product: '0.5石', mode: '按车优惠含运费', values: { 原始数量: 1, 成交价: 900 },
        sent: { sale_mode: 'vehicle_discount_with_freight', quantity: 1, ...none, unit_price: 900 } },
      // An empty tare is a tare of 0.
      { customer: '张三', product: '河沙', mode: '按吨过磅 + 运费', values: { 毛重: 12.5, 成交价: 38, '运费（可选）': 15 },
        sent: { sale_mode: 'ton_plus_freight', quantity: 12.5, vehicle_type: null, unit_price: 38, freight_amount: 15, tare_weight_ton: 0, gross_weight_ton: 12.5, weight_ton: 12.5 } },
      { customer: '王建', product: '325水泥', mode: '按吨销售', values: { 原始数量: 2, 成交价: 420.5 },
        sent: { sale_mode: 'ton', quantity: 2, ...none, unit_price: 420.5, weight_ton: 2 } },
      // No price range for this brick: the typed price stays.
      { customer: '李工', product: '水泥砖', values: { 原始数量: 300, 成交价: 1.2 },
        sent: { sale_mode: 'piece', quantity: 300, ...none, unit_price: 1.2 } },
    ]
    for (const kind of kinds) {
      await newSale()
      const root = saleRoot()
      await pick(page, root, '客户', kind.customer)
      await line(root, kind)
      await saveAndCompare(root, [{ product: kind.product, ...kind.sent }])
    }
    const stored = (await api('/api/orders?page_size=100&include_items=true')).body.data
    const vehicleItem = stored.flatMap((o) => o.items).filter((i) => i.sale_mode.startsWith('vehicle'))
    assert.deepEqual(vehicleItem.map((i) => i.vehicle_type).sort(), [null, 'large', 'small'].sort())
  })

  test('the next comparable sale gets a price suggestion', async () => {
    const { page } = wide
    await newSale()
    const root = saleRoot()
    await pick(page, root, '客户', '王建')
    await pick(page, root, '产品', '325水泥')
    const card = page.locator('.suggestion-card')
    await card.filter({ hasText: '历史价格建议' }).waitFor()
    assert.match(await card.textContent(), /同客户 · 同产品 · 同规格/)
    assert.match(await card.textContent(), /¥420\.5/)
    await card.getByRole('button', { name: '带入价格' }).click()
    await notice(page, '已带入 王建 的历史成交价')
    assert.equal(await root.getByLabel('成交价', { exact: true }).inputValue(), '420.5')
  })

  test('a refused order shows the service message and keeps the form', async () => {
    const { page } = wide
    await newSale()
    const root = saleRoot()
    await pick(page, root, '客户', '李工')
    await line(root, { product: '河沙', mode: '按方销售含运费', values: { 原始数量: 3, 成交价: 50, '运费（可选）': -5 } })
    const before = (await api('/api/orders?page_size=100')).body.data.length
    await root.getByRole('button', { name: '保存销售记录' }).click()
    const bar = page.locator('.v-snackbar__content')
    await bar.first().waitFor({ state: 'visible' })
    const shown = (await bar.first().textContent()).trim()
    assert.notEqual(shown, '销售记录已保存')
    assert.ok(shown.length > 0)
    assert.equal(await root.getByLabel('运费（可选）', { exact: true }).inputValue(), '-5')
    assert.equal(await root.getByLabel('原始数量', { exact: true }).inputValue(), '3')
    assert.equal((await api('/api/orders?page_size=100')).body.data.length, before)
    assert.equal(await page.locator('.history-view--wide').count(), 0, 'the view stays on the form')
    await root.getByRole('button', { name: '重置', exact: true }).click()
    // the refused request is the only failed load the browser reports
    // (Chromium logs it on the page's console, WebKit keeps it to itself)
    const reported = engine === 'chromium' ? ['Failed to load resource: the server responded with a status of 400 (Bad Request)'] : []
    assert.deepEqual(wide.errors, reported)
    wide.errors.length = 0
  })

  test('the sales list filters by customer and payment and sums what it shows', async () => {
    const { page } = wide
    await clickDrawer(page, '销售记录')
    const view = page.locator('.history-view--wide')
    await pick(page, view, '按客户', '李工')
    const rows = view.locator('.history-row')
    const names = await rows.locator('td:nth-child(2)').allTextContents()
    assert.ok(names.length >= 3 && names.every((n) => n.trim() === '李工'), names.join(','))
    const stored = (await api('/api/orders?page_size=100&include_items=true')).body.data
    const sum = stored.filter((o) => o.customer_name === '李工').reduce((s, o) => s + Number(o.total_amount), 0)
    assert.equal((await view.locator('.history-summary__total').textContent()).trim(), money(sum))
    await pick(page, view, '付款状态', '未付款')
    await view.getByText('没有匹配的销售记录').waitFor()
    assert.match(await view.locator('.history-summary').textContent(), /暂无统计数据/)
    await view.getByRole('button', { name: '重置' }).click()
    assert.equal(await rows.count(), stored.reduce((n, o) => n + o.items.length, 0))
  })

  test('the dashboard shows the service figures and the recent sales', async () => {
    const { page } = wide
    await clickDrawer(page, '仪表盘')
    await page.getByText('早上好，今天也顺利开单').waitFor()
    await page.reload()
    await page.getByText('早上好，今天也顺利开单').waitFor()
    const summary = (await api('/api/dashboard')).body.data
    const values = page.locator('.dashboard-card__value')
    await page.waitForFunction((want) => document.querySelector('.dashboard-card__value')?.textContent.trim() === want, money(summary.today.sales_amount))
    assert.equal((await values.nth(0).textContent()).trim(), money(summary.today.sales_amount))
    assert.equal((await values.nth(1).textContent()).trim(), `${Number(summary.today.aggregate_converted_ton).toFixed(1)} 吨`)
    assert.equal((await values.nth(2).textContent()).trim(), '3')
    assert.equal((await values.nth(3).textContent()).trim(), String(summary.month.order_count))
    assert.equal(summary.today.order_count, 9)
    assert.equal(await page.locator('.recent-sales tbody tr').count(), 5)
    await keepScreenshot(page, 'sales-dashboard-wide.png')
  })

  test('deleting a customer with orders is refused', async () => {
    const { page } = wide
    await clickDrawer(page, '客户管理')
    const view = page.locator('.customers-view--wide')
    await view.locator('.customer-row').filter({ hasText: '王建' }).getByRole('button', { name: '删除客户' }).click()
    await notice(page, '该客户已有销售订单，不能删除；可编辑客户信息')
    // the service refuses too, whatever the client holds
    const wang = (await api('/api/customers?page_size=100')).body.data.find((c) => c.name === '王建')
    const refused = await api(`/api/customers/${wang.id}`, { method: 'DELETE' })
    assert.equal(refused.status, 409)
    assert.deepEqual(wide.errors, [])
  })

  test('the narrow layout records a sale with a suggestion and lists it first', onlyIn(engine, 'chromium', NARROW_IS_THE_PHONE), async () => {
    const narrow = await launchBrowser({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true })
    try {
      await narrow.context.addInitScript((t) => localStorage.setItem('quillory-auth-token', t), rig.token)
      const { page, errors } = await openPage(narrow.context, `${rig.site.origin}/`)
      const root = page.locator('.sale-view--narrow')
      await root.getByText('填写销售明细').waitFor()
      await pick(page, root, '客户', '王建')
      await pick(page, root, '产品', '红砖')
      const strip = root.locator('.suggestion-strip')
      await strip.waitFor()
      assert.match(await strip.textContent(), /王建 推荐成交价 ¥0\.45\/块/)
      await fill(root, '数量', 600)
      assert.equal(await root.getByLabel('成交价', { exact: true }).inputValue(), '0.5')
      await page.locator('.v-overlay--active').waitFor({ state: 'detached' })
      await keepScreenshot(page, 'sales-entry-narrow.png')
      const total = (await root.locator('.preview-total').textContent()).trim()
      assert.equal(total, '¥300')
      await root.getByRole('button', { name: '保存销售记录' }).click()
      await notice(page, '销售记录已保存')
      const list = page.locator('.history-view--narrow')
      await list.waitFor()
      const order = await latestOrder()
      assert.equal(money(order.total_amount), total)
      const first = list.locator('.history-row').first()
      assert.match(await first.textContent(), /王建/)
      assert.equal((await first.locator('.row-total').textContent()).trim(), money(order.items[0].line_amount))
      await page.evaluate(() => window.scrollTo(0, 0))
      await keepScreenshot(page, 'sales-history-narrow.png')
      await page.locator('.v-bottom-navigation').getByRole('button', { name: '管理' }).click()
      await page.locator('.management-menu__entry').filter({ hasText: '客户管理' }).click()
      const customers = page.locator('.customers-view--narrow')
      await customers.getByText('客户列表').waitFor()
      assert.match(await customers.textContent(), /3 位/)
      await keepScreenshot(page, 'sales-customers-narrow.png')
      assert.deepEqual(errors, [])
    } finally {
      await narrow.close()
    }
  })
})

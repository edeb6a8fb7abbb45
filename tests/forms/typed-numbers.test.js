// Numbers as a clerk types them, in every engine: each number field of the
// order form, the order edit dialog, the brick price ranges and the
// registration limit is given texts that are no number, typed key by key.
// The text stays as typed, the field shows its error, saving is refused with
// the form's message and nothing is sent to the service; once the fields
// are sound again the same form saves.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { eachEngine, useClientRig, signedInPage } from '../support/rig.js'
import { pick, fill, notice, clickDrawer } from '../support/sales-ui.js'
import { recordWrites, writesSent } from '../support/requests.js'

// Letters, a decimal comma, a lone minus, an exponent, a blank inside.
const TYPED = ['3o', '1o.2', '1,5', '-', '1e3', '1 2']
const FIELD_ERROR = '请输入有效数字'

eachEngine((engine) => {
  const rig = useClientRig({ before, after }, { engine, account: { username: 'yard', password: 'typed-numbers-1' }, setup: seed })
  const api = (path, options = {}) => rig.ledger.api(path, { token: rig.token, ...options })
  const sent = (page) => writesSent(page, rig.ledger.origin)
  let order

  async function seed() {
    const customer = (await api('/api/customers', { method: 'POST', body: { name: '王建' } })).body.data
    order = (await api('/api/orders', {
      method: 'POST',
      body: {
        customer_id: customer.id, sold_at: '2025-03-04T09:30',
        items: [
          { product_id: 1, sale_mode: 'ton', quantity: 2.5, tare_weight_ton: 10, gross_weight_ton: 12.5, unit_price: 40, freight_amount: 0 },
          { product_id: 6, sale_mode: 'bag', quantity: 40, unit_price: 25, freight_amount: 0 },
        ],
      },
    })).body.data
    assert.ok(order?.id, 'the seeded order')
  }

  // Replaces a field's text key by key (the WebKit page's fill is keys).
  const typeKeys = async (input, text) => {
    if (engine === 'webkit') return input.fill(text)
    await input.fill('')
    await input.pressSequentially(text)
  }
  const orderCount = async () => (await api('/api/orders?page_size=100')).body.data.length

  // Types each text into each field of `root` with keys and tries to save;
  // then puts the field's sound value back.
  async function refuseEach(page, root, { labels, save, refusal, alsoShown }) {
    for (const label of labels) {
      const input = root.getByLabel(label, { exact: true })
      const error = root.locator('.v-input').filter({ has: page.getByLabel(label, { exact: true }) })
        .locator('.v-messages__message').filter({ hasText: FIELD_ERROR })
      const sound = await input.inputValue()
      for (const text of TYPED) {
        await typeKeys(input, text)
        assert.equal(await input.inputValue(), text, `${label}: "${text}" stays as typed`)
        await error.waitFor()
        if (alsoShown) await alsoShown.waitFor()
        await save()
        assert.deepEqual(await sent(page), [], `${label}: "${text}" sends nothing`)
      }
      await notice(page, typeof refusal === 'function' ? refusal(label) : refusal)
      await fill(root, label, sound)
      await error.waitFor({ state: 'hidden' })
    }
  }

  test('order form: every number field of a weighed and a counted line', async () => {
    const { page, errors } = await signedInPage(rig)
    await recordWrites(page)
    await clickDrawer(page, '销售记账')
    const root = page.locator('.sale-view--wide')
    await root.waitFor()
    await pick(page, root, '客户', '王建')
    const save = () => root.getByRole('button', { name: '保存销售记录' }).click()
    const lines = [
      { product: '河沙', mode: '按吨过磅', values: { 皮重: 10, 毛重: 12.5, 成交价: 40, '运费（可选）': 5 } },
      { product: '425水泥', mode: '按袋销售', values: { 原始数量: 40 } },
    ]
    for (const { product, mode, values } of lines) {
      await pick(page, root, '产品', product)
      await pick(page, root, '销售方式', mode)
      for (const [label, value] of Object.entries(values)) await fill(root, label, value)
      await fill(root, '成交价', values.成交价 ?? 25)
      await refuseEach(page, root, {
        labels: Object.keys(values),
        save,
        refusal: (label) => (['皮重', '毛重'].includes(label) ? '请填写有效的皮重和毛重，且毛重必须大于皮重' : '请完善客户、数量和成交价'),
        alsoShown: root.locator('.preview-bad-number'),
      })
    }
    assert.equal(await orderCount(), 1)
    // The refusals were the numbers' doing: the same form, sound, saves.
    await save()
    await notice(page, '销售记录已保存')
    assert.deepEqual(await sent(page), ['POST /api/orders'])
    assert.equal(await orderCount(), 2)
    assert.deepEqual(errors, [])
  })

  test('order edit dialog: the weights, price and freight of a weighed line and a counted quantity', async () => {
    const { page, errors } = await signedInPage(rig)
    await recordWrites(page)
    await page.locator('.side-drawer__list [data-nav="history"]').click()
    await page.locator('.history-view--wide .history-row').filter({ hasText: order.order_no }).first()
      .getByRole('button', { name: '编辑记录' }).click()
    const edit = page.locator('.order-edit-dialog')
    await edit.waitFor()
    const lines = edit.locator('.edit-line')
    const save = () => edit.getByRole('button', { name: '保存修改' }).click()
    const refusal = '请完善客户、商品、数量和成交价'
    await refuseEach(page, lines.nth(0), { labels: ['皮重', '毛重', '成交价', '运费'], save, refusal })
    await refuseEach(page, lines.nth(1), { labels: ['数量'], save, refusal })
    await save()
    await notice(page, '销售记录已更新')
    assert.deepEqual(await sent(page), [`PATCH /api/orders/${order.id}`])
    const saved = (await api(`/api/orders/${order.id}`)).body.data
    assert.deepEqual(saved.items.map((i) => [Number(i.tare_weight_ton ?? 0), Number(i.quantity), Number(i.unit_price)]), [[10, 2.5, 40], [0, 40, 25]])
    assert.deepEqual(errors, [])
  })

  test('brick price ranges: the counts and the price of a range', async () => {
    const { page, errors } = await signedInPage(rig)
    await recordWrites(page)
    await page.locator('.side-drawer__list [data-nav="settings"]').click()
    await page.getByRole('button', { name: '商品规格配置' }).click()
    const panel = page.locator('.brick-specs')
    const red = panel.locator('.brick-block[data-code="RED_BRICK"]')
    await red.getByRole('button', { name: '新增区间' }).click()
    const row = red.locator('.brick-row').first()
    await fill(row, '最小块数', 1)
    await fill(row, '最大块数（可空）', 999)
    await fill(row, '单价 / 块', 0.5)
    const refusals = {
      最小块数: '红砖第 1 个区间：最小块数必须是正整数',
      '最大块数（可空）': '红砖第 1 个区间：最大块数不能小于最小块数',
      '单价 / 块': '红砖第 1 个区间：请填写有效单价',
    }
    await refuseEach(page, row, {
      labels: Object.keys(refusals), save: () => panel.getByRole('button', { name: '保存商品规格' }).click(), refusal: (label) => refusals[label],
    })
    assert.deepEqual((await api('/api/brick-specs')).body.data, [])
    await panel.getByRole('button', { name: '保存商品规格' }).click()
    await notice(page, '商品规格已保存')
    assert.deepEqual(await sent(page), ['PUT /api/brick-specs'])
    assert.equal((await api('/api/brick-specs')).body.data.length, 1)
    assert.deepEqual(errors, [])
  })

  test('the registration limit', async () => {
    const { page, errors } = await signedInPage(rig)
    await recordWrites(page)
    await page.locator('.side-drawer__list [data-nav="settings"]').click()
    const general = page.locator('.wide-main .settings-general')
    await general.waitFor()
    const limitBefore = (await api('/api/settings')).body.data.registration_limit
    await refuseEach(page, general, {
      labels: ['最多注册账号数'], save: () => general.getByRole('button', { name: '保存注册设置' }).click(), refusal: '最多注册账号数：请输入有效数字',
    })
    assert.equal((await api('/api/settings')).body.data.registration_limit, limitBefore)
    await fill(general, '最多注册账号数', 12)
    await general.getByRole('button', { name: '保存注册设置' }).click()
    await notice(page, '账号注册设置已同步保存')
    assert.deepEqual(await sent(page), ['PUT /api/settings'])
    assert.equal((await api('/api/settings')).body.data.registration_limit, 12)
    assert.deepEqual(errors, [])
  })
})

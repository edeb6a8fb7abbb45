import { describe, expect, it } from 'vitest'
import { nextTick } from 'vue'
import { deferred, flush, makeSales } from '../../test-support/sales.js'

const customers = { data: [{ id: 12, name: '王建', phone: '138' }, { id: 13, name: '李工', phone: '139' }] }

async function ready(answers = {}) {
  const setup = makeSales({ customers, ...answers })
  await setup.sales.customers.loadCustomers()
  return setup
}

const recommendationCalls = (api) => api.calls.filter((c) => c[0] === 'recommendation')

describe('change handling', () => {
  it('a product change picks the first offered mode and clears the line values', async () => {
    const { sales, api } = await ready()
    const { form } = sales.entry.state
    form.customerId = 12
    await nextTick()
    form.productId = 1
    await nextTick()
    expect(form.mode).toBe('ton')
    Object.assign(form, { tareWeightTon: 1, grossWeightTon: 3, dealPrice: 40 })
    form.productId = 5 // cement keeps "ton" but empties the line
    await nextTick()
    expect(form.mode).toBe('ton')
    expect([form.tareWeightTon, form.grossWeightTon, form.dealPrice]).toEqual(['', '', ''])
    form.mode = 'bag'
    await nextTick()
    form.productId = 1 // "bag" is not an aggregate mode
    await nextTick()
    expect(form.mode).toBe('ton')
    form.productId = ''
    await nextTick()
    expect([form.mode, form.vehicle]).toEqual(['', ''])
    expect(recommendationCalls(api).length).toBeGreaterThan(0)
  })

  it('a customer change empties the mixed lines, a product or mode change keeps them', async () => {
    const { sales } = await ready()
    const { state } = sales.entry
    Object.assign(state.form, { customerId: 12, productId: 7 })
    await nextTick()
    Object.assign(state.form, { quantity: 10, dealPrice: 1 })
    await nextTick()
    sales.entry.addMixedLine()
    await nextTick()
    expect(state.mixedLines).toHaveLength(1)
    expect([state.form.quantity, state.form.dealPrice]).toEqual(['', ''])
    state.form.productId = 5
    await nextTick()
    state.form.mode = 'bag'
    await nextTick()
    expect(state.mixedLines).toHaveLength(1)
    state.form.quantity = 4
    state.form.customerId = 13
    await nextTick()
    expect(state.mixedLines).toHaveLength(0)
    expect(state.form.quantity).toBe('')
  })

  it('a brick quantity in a range sets the price, outside every range it keeps it', async () => {
    const brickSpecs = { data: [
      { product_code: 'RED_BRICK', min_quantity: 1, max_quantity: 999, unit_price: 0.5 },
      { product_code: 'RED_BRICK', min_quantity: 500, max_quantity: 1000, unit_price: 0.45 },
    ] }
    const { sales } = await ready({ brickSpecs })
    await sales.bricks.loadBrickSpecs()
    const { form } = sales.entry.state
    form.productId = 7
    await nextTick()
    form.dealPrice = 0.9
    form.quantity = 500
    await nextTick()
    expect(form.dealPrice).toBe(0.5)
    form.dealPrice = 0.7
    form.quantity = 5000
    await nextTick()
    expect(form.dealPrice).toBe(0.7)
    form.quantity = 0
    await nextTick()
    expect(form.dealPrice).toBe(0.7)
    expect(sales.entry.derived.brickRangeText).toBe('')
  })

  it('a vehicle change asks for a new suggestion, tare and price changes do not', async () => {
    const { sales, api } = await ready()
    const { form } = sales.entry.state
    Object.assign(form, { customerId: 12, productId: 3 })
    await nextTick()
    form.mode = 'vehicle_with_freight'
    await nextTick()
    const before = recommendationCalls(api).length
    form.dealPrice = 5
    form.freight = 3
    await nextTick()
    expect(recommendationCalls(api).length).toBe(before)
    form.vehicle = 'small'
    await nextTick()
    const last = recommendationCalls(api).at(-1)[1]
    expect(last).toEqual({ product_id: 3, customer_id: 12, sale_mode: 'vehicle_with_freight', vehicle_type: 'small', quantity_unit: 'vehicle' })
  })
})

describe('saveOrder', () => {
  async function filledForm(answers) {
    const setup = await ready(answers)
    const { form } = setup.sales.entry.state
    Object.assign(form, { customerId: 12, productId: 6 })
    await nextTick()
    form.mode = 'bag'
    await nextTick()
    Object.assign(form, { quantity: 40, dealPrice: 25, freight: 10 })
    await nextTick()
    return setup
  }

  it('puts the saved lines on top, asks for a backup and shows the list', async () => {
    const created = { data: { id: 31, order_no: 'SO20250304-0001', customer_id: 12, sold_at: '2025-03-04T09:30:00', items: [
      { product_id: 6, sale_mode: 'bag', quantity: 40, quantity_unit: 'bag', unit_price: 25, line_amount: 1010, stat_ton: 2 },
    ] } }
    const { sales, api, notices, events } = await filledForm({ createOrder: created })
    sales.records.state.salesRows = [{ id: 'SO-old', orderId: 30 }, { id: 'SO20250304-0001', orderId: 31 }]
    await sales.entry.saveOrder()
    expect(api.calls.find((c) => c[0] === 'createOrder')[1].items).toHaveLength(1)
    expect(sales.records.state.salesRows.map((r) => r.orderId)).toEqual([31, 30])
    expect(sales.records.state.salesRows[0]).toMatchObject({ customerName: '王建', unit: '袋', total: 1010, modeTitle: '按袋销售', soldAt: '2025-03-04 09:30:00' })
    expect(notices.at(-1)).toEqual(['销售记录已保存', 'success'])
    expect(events).toMatchObject({ backups: 1, shownHistory: 1, dataSource: 'api' })
    // the form keeps what was saved
    expect(sales.entry.state.form).toMatchObject({ customerId: 12, quantity: 40, dealPrice: 25 })
  })

  it('makes the rows from the items sent when the answer has none', async () => {
    const { sales } = await filledForm({ createOrder: { data: { id: 32, order_no: 'SO-2' } } })
    await sales.entry.saveOrder()
    expect(sales.records.state.salesRows).toEqual([
      expect.objectContaining({ id: 'SO-2', orderId: 32, customerId: 12, customerName: '王建', productName: '425水泥', quantity: 40, unit: '袋', dealPrice: 25 }),
    ])
  })

  it('a refused order shows the message and keeps form, lines and view', async () => {
    const refusal = Object.assign(new Error('客户不存在'), { status: 400 })
    const { sales, notices, events } = await filledForm({ createOrder: refusal })
    await sales.entry.saveOrder()
    expect(notices.at(-1)).toEqual(['客户不存在', 'error'])
    expect(events).toMatchObject({ backups: 0, shownHistory: 0 })
    expect(sales.entry.state.saving).toBe(false)
    expect(sales.entry.state.form.quantity).toBe(40)
  })

  it('falls back to its own text for a failure without a message', async () => {
    const { sales, notices } = await filledForm({ createOrder: new Error('') })
    await sales.entry.saveOrder()
    expect(notices.at(-1)).toEqual(['销售记录保存失败，未写入本地数据', 'error'])
  })

  it('sends once while a save runs, and a list answer started before is dropped', async () => {
    const pendingSave = deferred()
    const pendingList = deferred()
    const { sales, api } = await filledForm({ createOrder: () => pendingSave.promise, orders: () => pendingList.promise })
    const loading = sales.records.loadOrders()
    const saving = sales.entry.saveOrder()
    await sales.entry.saveOrder()
    expect(api.calls.filter((c) => c[0] === 'createOrder')).toHaveLength(1)
    pendingSave.resolve({ data: { id: 40, order_no: 'SO-40', items: [{ product_id: 6, quantity: 40, quantity_unit: 'bag', line_amount: 1010 }] } })
    await saving
    pendingList.resolve({ data: [{ id: 1, order_no: 'SO-1', items: [{ product_id: 1 }] }] })
    await loading
    expect(sales.records.state.salesRows.map((r) => r.id)).toEqual(['SO-40'])
  })

  it('records whether a suggestion was shown as the price source', async () => {
    const rec = { data: { recommendation: { unit_price: 24, quantity_unit: 'bag', match_scope: 'customer_exact' } } }
    const { sales, api } = await filledForm({ recommendation: rec, createOrder: { data: { id: 1 } } })
    await flush()
    expect(sales.entry.shownSuggestion).toMatchObject({ dealPrice: 24 })
    await sales.entry.saveOrder()
    expect(api.calls.find((c) => c[0] === 'createOrder')[1].price_source).toBe('recommendation')
  })

  it('after a save, a reset gives an empty form with a fresh sale time', async () => {
    const { sales } = await filledForm({ createOrder: { data: { id: 1 } } })
    await sales.entry.saveOrder()
    sales.entry.resetOrderForm()
    expect(sales.entry.state.form).toMatchObject({ customerId: '', productId: '', paymentStatus: 'paid', quantity: '' })
  })
})

describe('applySuggestion', () => {
  it.each([
    ['weighed line takes price and tare', { productId: 1, mode: 'ton' }, { unit_price: 38, tare_weight_ton: 1.2, quantity_unit: 'ton' }, { dealPrice: 38, tareWeightTon: 1.2 }, '已带入 历史客户 的历史成交价、皮重'],
    ['volume line takes the price only', { productId: 1, mode: 'volume_with_freight' }, { unit_price: 60, tare_weight_kg: 1500, quantity_unit: 'm3', source_customer_name: '张三' }, { dealPrice: 60, tareWeightTon: '' }, '已带入 张三 的历史成交价'],
    ['vehicle taken in every mode', { productId: 1, mode: 'ton' }, { unit_price: 500, vehicle_type: 'small' }, { dealPrice: 500, vehicle: 'small' }, '已带入 历史客户 的历史成交价'],
  ])('%s', async (_, values, rec, expected, notice) => {
    const { sales, notices, api } = await ready({ recommendation: { data: { recommendation: rec } } })
    const { form } = sales.entry.state
    form.customerId = 12
    await nextTick()
    Object.assign(form, values)
    await nextTick()
    form.mode = values.mode
    await flush()
    const before = api.calls.length
    sales.entry.applySuggestion()
    await nextTick()
    expect(form).toMatchObject(expected)
    expect(notices.at(-1)).toEqual([notice, 'success'])
    if (rec.vehicle_type) expect(api.calls.length).toBeGreaterThan(before)
  })
})

import { describe, expect, it } from 'vitest'
import { createCatalogue } from './catalogue.js'
import {
  filterRows, formatDateLabel, historySummary, normaliseOrder, summaryEntryText, toDateKey,
  toSalesRecordRows, useSalesRecords, rowKeys, keepUnchangedRows,
} from './salesRecords.js'
import { deferred } from '../../test-support/fakes.js'

const catalogue = createCatalogue()
const customers = [{ id: 12, name: '王建', phone: '138' }]

describe('reading order answers', () => {
  const bare = { id: 5, order_no: 'SO-5', customer_id: 12, items: [{ product_id: 1 }] }
  it.each([
    [{ data: { order: bare } }],
    [{ data: bare }],
    [{ order: bare }],
    [bare],
  ])('reads the order from %o', (answer) => {
    expect(normaliseOrder(answer, customers)).toMatchObject({ id: 5, order_no: 'SO-5', customer_id: 12, payment_status: 'paid' })
  })

  it('reads older camel-case keys and the side object', () => {
    const order = normaliseOrder({ orderNo: 'A', customerId: 3, customerName: 'x', customerPhone: 'p', paymentStatus: 'unpaid', sale: { order_id: 9, id: 'N-9', items: [{ q: 1 }] } })
    expect(order).toMatchObject({ id: 9, order_no: 'A', customer_id: 3, customer_name: 'x', customer_phone: 'p', payment_status: 'unpaid', items: [{ q: 1 }] })
    expect(normaliseOrder({ sale: { id: 'N-9' } })).toMatchObject({ order_no: 'N-9', items: [] })
    // an empty text or 0 ends the search
    expect(normaliseOrder({ id: 0, order_id: 7, payment_status: '' })).toMatchObject({ id: 0, payment_status: '' })
  })

  it('completes the customer from the list and never leaves the name empty', () => {
    expect(normaliseOrder({ customer_id: '12' }, customers)).toMatchObject({ customer_name: '王建', customer_phone: '138' })
    expect(normaliseOrder({ customer_id: 12, customer_name: '旧名' }, customers).customer_name).toBe('旧名')
    expect(normaliseOrder({ customer_id: 99 }, customers)).toMatchObject({ customer_name: '未命名客户', customer_phone: '' })
  })
})

describe('sales record rows', () => {
  const order = normaliseOrder({ id: 31, order_no: 'SO-31', customer_id: 12, sold_at: '2024-03-05T14:30', payment_status: 'unpaid', items: [
    { product_id: 5, sale_mode: 'ton', quantity: 2, quantity_unit: 'ton', unit_price: 420, line_amount: 840, weight_ton: 2 },
    { product_id: 3, sale_mode: 'vehicle_with_freight', vehicle_type: 'small', quantity: 1, quantity_unit: 'vehicle', unit_price: 300, line_amount: 300, stat_ton: 4.5, tare_weight_kg: 1000 },
    { productId: 99, productName: '瓷砖', sale_mode: 'odd', quantity: 3, quantity_unit: 'crate', category: 'aggregate' },
  ] }, customers)
  const rows = order.items.map((item) => toSalesRecordRows(order, item, catalogue))

  it('gives one row per item with the order fields on each', () => {
    expect(rows.map((r) => [r.id, r.orderId, r.soldAt, r.customerName, r.paymentStatus])).toEqual(
      Array(3).fill(['SO-31', 31, '2024-03-05 14:30', '王建', 'unpaid']),
    )
  })

  it('fills each field from the item, the catalogue or the fallback', () => {
    expect(rows[0]).toMatchObject({ productName: '325水泥', modeTitle: '按吨销售', unit: '吨', convertedTons: 2, showConvertedTons: false, total: 840, vehicle: '' })
    expect(rows[1]).toMatchObject({ productName: '1-3石', modeTitle: '按车销售含运费', vehicle: '小车', unit: '车', convertedTons: 4.5, showConvertedTons: true, tareWeightTon: 1 })
    expect(rows[2]).toMatchObject({ productId: 99, productName: '瓷砖', modeTitle: 'odd', unit: 'crate', convertedTons: 0, showConvertedTons: true })
  })
})

describe('filters', () => {
  const row = (values) => ({ customerId: 12, customerName: '王建', productId: 1, productName: '水洗砂', paymentStatus: 'paid', soldAt: '2024-03-05 08:00', ...values })
  const base = { customerFilter: '', productFilter: '', paymentFilter: '', dateFrom: '', dateTo: '' }
  const kept = (rows, filter) => filterRows(rows, { ...base, ...filter }, customers, catalogue).map((r) => r.k)

  it.each([
    ['same day bounds keep that whole day', { dateFrom: '2024-03-05', dateTo: '2024-03-05' }, ['a', 'b', 'd']],
    ['a later start than end keeps nothing', { dateFrom: '2024-03-06', dateTo: '2024-03-05' }, []],
    ['a start keeps later days', { dateFrom: '2024-03-05' }, ['a', 'b', 'c', 'd']],
    ['no bound keeps unreadable dates', {}, ['a', 'b', 'c', 'd', 'e']],
    ['payment', { paymentFilter: 'unpaid' }, ['c']],
    ['customer by id or by name without id', { customerFilter: '12' }, ['a', 'b', 'd', 'e']],
    ['product by id', { productFilter: 1 }, ['a', 'b', 'c', 'd', 'e']],
    ['product not held', { productFilter: 2 }, []],
  ])('%s', (_, filter, keys) => {
    const rows = [
      row({ k: 'a' }),
      row({ k: 'b', soldAt: '2024-03-05 23:59' }),
      row({ k: 'c', soldAt: '2024-03-06 01:00', paymentStatus: 'unpaid', customerId: 13, customerName: '李工' }),
      row({ k: 'd', soldAt: '2024-3-5T08:00', customerId: '' }),
      row({ k: 'e', soldAt: '' }),
    ]
    expect(kept(rows, filter)).toEqual(keys)
  })

  it.each([
    ['2024-3-5T08:00', '2024-03-05'],
    ['', ''],
    ['yesterday', ''],
    [new Date(2024, 2, 5, 12), '2024-03-05'],
  ])('date key of %s is %s', (value, key) => {
    expect(toDateKey(value)).toBe(key)
  })

  it('writes a date label with the weekday', () => {
    expect(formatDateLabel('2024-03-05')).toBe('2024年3月5日 星期二')
    expect(formatDateLabel('')).toBe('')
  })
})

describe('history summary', () => {
  const r = (productName, quantity, unit, extra = {}) => ({ productName, quantity, unit, convertedTons: 0, total: 10, ...extra })
  it('sums amounts and converts quantities by group and unit', () => {
    const summary = historySummary([
      r('水洗砂', 10, '方'), r('水洗砂', 10, '方'),
      r('河沙', 1, '车', { vehicle: '大车' }), r('1-3石', 1, '车', { vehicle: '小车' }),
      r('325水泥', 40, '袋', { total: 'x' }),
      r('红砖', 2500.4, '块'),
      r('0.5石', 2, '吨', { convertedTons: 1.25 }),
      r('不明', 3, '块'), r('', 5, '吨'),
    ], catalogue)
    expect(summary.totalAmount).toBe(80)
    expect(summary.products.map((e) => [e.productName, summaryEntryText(e)])).toEqual([
      ['水洗砂', '30.00吨'], ['河沙', '12.00吨'], ['1-3石', '4.50吨'], ['325水泥', '2.00吨'], ['红砖', '2500块'],
      ['0.5石', '1.25吨'], ['不明', '3块'], ['未命名商品', '0.00吨'],
    ])
  })

  it('an entry keeps the group of its first row', () => {
    const summary = historySummary([r('新品', 2, '吨'), r('新品', 7, '块')], catalogue)
    expect(summary.products).toEqual([{ productName: '新品', group: '其他', tons: 0, pieces: 7 }])
  })
})

describe('loading orders', () => {
  it('applies only the latest started load', async () => {
    const first = deferred()
    const second = deferred()
    const queue = [first, second]
    let applied = 0
    const store = useSalesRecords({ orders: () => queue.shift().promise }, { customers: () => customers, catalogue: () => catalogue, onApplied: () => applied++ })
    const a = store.loadOrders()
    const b = store.loadOrders()
    second.resolve({ orders: [{ id: 2, items: [{ product_id: 1 }, { product_id: 2 }] }, { id: 3 }] })
    await b
    first.resolve({ data: [{ id: 1, items: [{ product_id: 1 }] }] })
    await a
    expect(store.state.salesRows.map((r) => r.orderId)).toEqual([2, 2])
    expect(applied).toBe(1)
  })

  it('an answer without a list empties the rows, a failure keeps them', async () => {
    let answer = { data: [{ id: 1, items: [{ product_id: 1 }] }] }
    const store = useSalesRecords({ orders: async (q) => { expect(q).toEqual({ page_size: 100, include_items: true }); if (answer instanceof Error) throw answer; return answer } }, { customers: () => [], catalogue: () => catalogue })
    await store.loadOrders()
    answer = new Error('down')
    await expect(store.loadOrders()).rejects.toThrow('down')
    expect(store.state.salesRows).toHaveLength(1)
    answer = { data: { orders: [] } }
    await store.loadOrders()
    expect(store.state.salesRows).toEqual([])
  })
})

describe('rows kept across loads', () => {
  const row = (orderId, extra = {}) => ({ orderId, id: `SO-${orderId}`, total: '10.00', ...extra })

  it('keys a row by its order and its place among that order\'s rows, whatever comes before it', () => {
    expect(rowKeys([row(7), row(7), row(5)])).toEqual(['7-0', '7-1', '5-0'])
    expect(rowKeys([row(9), row(7), row(7), row(5)])).toEqual(['9-0', '7-0', '7-1', '5-0'])
  })

  it('a reload keeps the held row where it is unchanged and takes the new one where it changed', () => {
    const held = [row(7), row(7, { total: '5.00' }), row(5)]
    const next = keepUnchangedRows([row(8), row(7), row(7, { total: '6.00' }), row(5)], held)
    expect(next[1]).toBe(held[0])
    expect(next[2]).not.toBe(held[1])
    expect(next[2].total).toBe('6.00')
    expect(next[3]).toBe(held[2])
    expect(next.map((r) => r.orderId)).toEqual([8, 7, 7, 5])
  })

  it('a load of the same list gives back the same rows, so nothing is drawn again', async () => {
    const answer = { data: [{ id: 1, order_no: 'SO-1', items: [{ product_id: 1, quantity: 2 }, { product_id: 2 }] }] }
    const store = useSalesRecords({ orders: async () => structuredClone(answer) }, { customers: () => [], catalogue: () => catalogue })
    await store.loadOrders()
    const first = [...store.state.salesRows]
    await store.loadOrders()
    store.state.salesRows.forEach((r, i) => expect(r).toBe(first[i]))
  })
})

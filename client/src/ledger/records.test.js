import { describe, it, expect } from 'vitest'
import { readOrder, readWeights, readCustomer, readSettings, readOrderItem, sameId } from './records.js'
import { customersOf, ordersOf, voidedOrdersOf, productsOf, recommendationOf, brickSpecsOf, dataOrAnswer, authStatusOf } from './answers.js'

const order = { id: 9, order_no: 'SO-9', customer_id: 3, customer_name: '王', customer_phone: '138', payment_status: 'unpaid', items: [{ id: 1 }], total_amount: 5 }

describe('order reading rule', () => {
  it.each([
    ['order inside data', { data: { order } }],
    ['data', { data: order }],
    ['top-level order', { order }],
    ['bare', order],
  ])('reads the order wrapped as %s', (_name, answer) => {
    expect(readOrder(answer)).toEqual(order)
  })

  it('reads older camel-case keys and the side object', () => {
    const answer = { order: { orderNo: 'SO-1', customerId: 3, customerName: '李', customerPhone: '139', paymentStatus: 'unpaid' },
      sale: { order_id: 12, id: 'SALE-12', items: [{ id: 4 }] } }
    expect(readOrder(answer)).toMatchObject({ id: 12, order_no: 'SO-1', customer_id: 3, customer_name: '李',
      customer_phone: '139', payment_status: 'unpaid', items: [{ id: 4 }] })
    expect(readOrder({ sale: { id: 'SALE-1' }, order_id: 5 })).toMatchObject({ id: 5, order_no: 'SALE-1' })
  })

  it('takes empty texts and 0 unchanged but skips null', () => {
    expect(readOrder({ id: 0, order_id: 4, order_no: '', orderNo: 'X', payment_status: null, paymentStatus: '' }))
      .toMatchObject({ id: 0, order_no: '', payment_status: '' })
    expect(readOrder({ id: null, order_id: 4 }).id).toBe(4)
  })

  it('defaults payment to paid and items to none', () => {
    const read = readOrder({ data: { id: 1, items: 'nope' } })
    expect(read.payment_status).toBe('paid')
    expect(read.items).toEqual([])
    expect(readOrder(null)).toEqual({ payment_status: 'paid', items: [] })
  })
})

describe('weight reading rule', () => {
  it.each([
    ['kilograms only', { tare_weight_kg: 12500 }, { tare: 12.5 }],
    ['tons win', { tare_weight_ton: 3, tare_weight_kg: 12500 }, { tare: 3 }],
    ['empty tons fall back', { gross_weight_ton: '', gross_weight_kg: '30000' }, { gross: 30 }],
    ['null tons fall back', { net_weight_ton: null, net_weight_kg: 1500 }, { net: 1.5 }],
    ['numeric text tons', { net_weight_ton: '2.25' }, { net: 2.25 }],
    ['tons not a number', { tare_weight_ton: 'abc', tare_weight_kg: 1000 }, { tare: null }],
    ['kilograms not a number', { tare_weight_kg: 'x' }, { tare: null }],
    ['nothing', {}, {}],
  ])('%s', (_name, item, weights) => expect(readWeights(item)).toEqual(weights))
})

describe('other records', () => {
  it('reads item aliases and a missing freight as 0', () => {
    expect(readOrderItem({ productId: 2, productName: '河砂' })).toMatchObject({ product_id: 2, product_name: '河砂', freight_amount: 0 })
    expect(readOrderItem({ product_id: 2 }, () => '目录名').product_name).toBe('目录名')
  })

  it.each([
    [{ last_sale: '2024-05-01', updated_at: '2024-06-01T10:00:00Z' }, '2024-05-01'],
    [{ updated_at: '2024-06-01T10:00:00.000Z' }, '2024-06-01'],
    [{}, ''],
  ])('customer last sale of %o is %s', (customer, lastSale) => expect(readCustomer(customer).last_sale).toBe(lastSale))

  it.each([
    [{}, { appTitle: 'Quillory', logoDataUrl: '', menuIcons: {}, registrationOpen: true, registrationLimit: 5 }],
    [{ app_title: '  ', registration_open: 'false', registration_limit: '0', menu_icons_json: '{bad' },
      { appTitle: 'Quillory', registrationOpen: false, registrationLimit: 5, menuIcons: {} }],
    [{ app_title: ' 石料行 ', registration_open: false, registration_limit: 'abc', logo_data_url: 5 },
      { appTitle: '石料行', registrationOpen: false, registrationLimit: 5, logoDataUrl: '' }],
    [{ registration_open: 'no', registration_limit: '12 accounts', menu_icons_json: '{"sale":"fa-truck"}' },
      { registrationOpen: true, registrationLimit: 12, menuIcons: { sale: 'fa-truck' } }],
    [{ menu_icons_json: '["fa-truck"]' }, { menuIcons: {} }],
  ])('settings %o', (record, expected) => expect(readSettings(record)).toMatchObject(expected))

  it('compares ids as texts', () => {
    expect(sameId('7', 7)).toBe(true)
    expect(sameId(7, 8)).toBe(false)
    expect(sameId(null, 'null')).toBe(false)
  })
})

describe('answer payloads', () => {
  const list = [{ id: 1 }]
  it.each([
    ['customers from data', customersOf, { data: list }, list],
    ['customers from customers', customersOf, { customers: list }, list],
    ['customers inside data', customersOf, { data: { customers: list } }, list],
    ['customers missing', customersOf, { data: {} }, []],
    ['orders from data', ordersOf, { data: list, orders: [] }, list],
    ['orders from orders', ordersOf, { data: {}, orders: list }, list],
    ['voided orders read data only', voidedOrdersOf, { orders: list }, []],
    ['products from products', productsOf, { products: list }, list],
    ['recommendation inside data', recommendationOf, { data: { recommendation: { unit_price: 3 } } }, { unit_price: 3 }],
    ['recommendation at the top', recommendationOf, { data: {}, recommendation: { unit_price: 4 } }, { unit_price: 4 }],
    ['no recommendation', recommendationOf, { data: { recommendation: null } }, null],
    ['data or the answer', dataOrAnswer, { today: {} }, { today: {} }],
  ])('%s', (_name, read, answer, expected) => expect(read(answer)).toEqual(expected))

  it('refuses brick price rows and an auth status in the wrong shape', () => {
    expect(() => brickSpecsOf({ data: {} })).toThrow('商品规格响应异常，请重试')
    expect(() => authStatusOf({ enabled: true })).toThrow()
  })
})

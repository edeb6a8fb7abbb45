import { describe, expect, it } from 'vitest'
import { createCatalogue } from './catalogue.js'
import { createOrderForm, deriveOrderForm } from './orderForm.js'
import { buildOrderPayload, checkOrder, mixedLineFromForm, toOrderItem } from './orderPayload.js'

const catalogue = createCatalogue()
const form = (values) => ({ ...createOrderForm('2025-03-04T09:30'), customerId: 12, ...values })
const payloadOf = (values, mixedLines = [], suggestionShown = false) => {
  const f = form(values)
  return buildOrderPayload({ form: f, derived: deriveOrderForm(f, { catalogue, mixedLines }), mixedLines, suggestionShown })
}

describe('order create payload', () => {
  it.each([
    ['aggregate by weighing', { productId: 1, mode: 'ton', tareWeightTon: '', grossWeightTon: 12.5, dealPrice: 40 },
      { product_id: 1, sale_mode: 'ton', quantity: 12.5, vehicle_type: null, unit_price: 40, freight_amount: 0, tare_weight_ton: 0, gross_weight_ton: 12.5, weight_ton: 12.5 }],
    ['aggregate by weighing with freight', { productId: 2, mode: 'ton_plus_freight', tareWeightTon: 1.2344, grossWeightTon: 3, dealPrice: 40, freight: 15 },
      { product_id: 2, sale_mode: 'ton_plus_freight', quantity: 1.766, vehicle_type: null, unit_price: 40, freight_amount: 15, tare_weight_ton: 1.2344, gross_weight_ton: 3, weight_ton: 1.766 }],
    ['aggregate by volume', { productId: 1, mode: 'volume_discount_with_freight', quantity: 5, dealPrice: 60 },
      { product_id: 1, sale_mode: 'volume_discount_with_freight', quantity: 5, vehicle_type: null, unit_price: 60, freight_amount: 0, volume_m3: 5 }],
    ['aggregate by vehicle', { productId: 3, mode: 'vehicle_with_freight', vehicle: 'small', quantity: 2, dealPrice: 500 },
      { product_id: 3, sale_mode: 'vehicle_with_freight', quantity: 2, vehicle_type: 'small', unit_price: 500, freight_amount: 0 }],
    ['aggregate by vehicle, none picked', { productId: 3, mode: 'vehicle_discount_with_freight', quantity: 1, dealPrice: 900 },
      { product_id: 3, sale_mode: 'vehicle_discount_with_freight', quantity: 1, vehicle_type: null, unit_price: 900, freight_amount: 0 }],
    ['cement by the ton', { productId: 5, mode: 'ton', quantity: 2, dealPrice: 420, vehicle: 'small' },
      { product_id: 5, sale_mode: 'ton', quantity: 2, vehicle_type: null, unit_price: 420, freight_amount: 0, weight_ton: 2 }],
    ['cement by the bag', { productId: 6, mode: 'bag', quantity: 40, dealPrice: 25 },
      { product_id: 6, sale_mode: 'bag', quantity: 40, vehicle_type: null, unit_price: 25, freight_amount: 0, bag_weight_kg: 50 }],
    ['brick', { productId: 7, mode: 'piece', quantity: 500, dealPrice: 0.5, freight: 'x' },
      { product_id: 7, sale_mode: 'piece', quantity: 500, vehicle_type: null, unit_price: 0.5, freight_amount: 0 }],
    ['empty deal price', { productId: 1, mode: 'volume_with_freight', quantity: 3, dealPrice: '' },
      { product_id: 1, sale_mode: 'volume_with_freight', quantity: 3, vehicle_type: null, unit_price: 0, freight_amount: 0, volume_m3: 3 }],
  ])('%s', (_, values, item) => {
    const payload = payloadOf(values)
    expect(payload.items).toEqual([item])
    // absent keys are left out of the JSON, not sent as null
    expect(Object.keys(JSON.parse(JSON.stringify(payload.items[0]))).sort()).toEqual(Object.keys(item).sort())
  })

  it('carries the order fields and the price source', () => {
    const values = { productId: 7, mode: 'piece', quantity: 5, dealPrice: 1, note: '送到工地', paymentStatus: '' }
    expect(payloadOf(values)).toMatchObject({
      customer_id: 12, notes: '送到工地', sold_at: '2025-03-04T09:30', payment_status: 'paid', price_source: 'manual',
    })
    expect(payloadOf({ ...values, customerId: '12', paymentStatus: 'unpaid' }, [], true)).toMatchObject({
      customer_id: 12, payment_status: 'unpaid', price_source: 'recommendation',
    })
  })

  it('puts the mixed lines first and leaves out an invalid current line', () => {
    const mixed = (productId, quantity) => ({ productId, saleMode: 'piece', quantityUnit: 'piece', vehicle: null, quantity, dealPrice: 1, freight: 0, tareWeightTon: null, grossWeightTon: null })
    const lines = [mixed(7, 10), mixed(8, 20)]
    const three = payloadOf({ productId: 5, mode: 'bag', quantity: 3, dealPrice: 20 }, lines)
    expect(three.items.map((i) => i.product_id)).toEqual([7, 8, 5])
    const priceOnly = payloadOf({ productId: 5, mode: 'bag', quantity: '', dealPrice: 20 }, lines)
    expect(priceOnly.items.map((i) => i.product_id)).toEqual([7, 8])
  })

  it('sends a mixed weighed line with its weighings', () => {
    expect(toOrderItem({ productId: 1, saleMode: 'ton', quantityUnit: 'ton', vehicle: null, quantity: 2, dealPrice: 3, freight: 0, tareWeightTon: 1, grossWeightTon: 3 }))
      .toMatchObject({ tare_weight_ton: 1, gross_weight_ton: 3, weight_ton: 2 })
  })
})

describe('saveOrder checks', () => {
  const check = (values, mixedLines = []) => {
    const f = form(values)
    return checkOrder(f, deriveOrderForm(f, { catalogue, mixedLines }), mixedLines)
  }
  const weighing = '请填写有效的皮重和毛重，且毛重必须大于皮重'
  const incomplete = '请完善客户、数量和成交价'
  const aLine = [{ productId: 7 }]

  it.each([
    ['gross equal to tare', { productId: 1, mode: 'ton', tareWeightTon: 2, grossWeightTon: 2, dealPrice: 1 }, [], weighing],
    ['negative tare', { productId: 1, mode: 'ton', tareWeightTon: -1, grossWeightTon: 2 }, [], weighing],
    ['only a price on a weighed line', { productId: 1, mode: 'ton', dealPrice: 5 }, [], weighing],
    // the weighing check comes before the customer check
    ['no customer and a bad weighing', { customerId: '', productId: 1, mode: 'ton', grossWeightTon: 0 }, [], weighing],
    ['no customer', { customerId: '', productId: 7, mode: 'piece', quantity: 5, dealPrice: 1 }, [], incomplete],
    ['no product', { productId: '', quantity: 5, dealPrice: 1 }, aLine, incomplete],
    ['empty weighed line, no mixed line', { productId: 1, mode: 'ton' }, [], incomplete],
    ['negative price', { productId: 7, mode: 'piece', quantity: 5, dealPrice: -1 }, [], incomplete],
    ['quantity that is no number', { productId: 7, mode: 'piece', quantity: 'abc', dealPrice: 1 }, [], incomplete],
    // a mistyped number is refused, never read as 0 or left out
    ['mistyped tare', { productId: 1, mode: 'ton', tareWeightTon: '1o.2', grossWeightTon: 30.5, dealPrice: 75 }, [], weighing],
    ['mistyped gross', { productId: 1, mode: 'ton', tareWeightTon: 1, grossWeightTon: '30,5', dealPrice: 75 }, [], weighing],
    ['mistyped freight', { productId: 1, mode: 'volume_with_freight', quantity: 3, dealPrice: 60, freight: '3o' }, [], incomplete],
    ['mistyped freight on a weighed line', { productId: 1, mode: 'ton_plus_freight', grossWeightTon: 3, dealPrice: 60, freight: '1e3' }, [], incomplete],
    ['mistyped price', { productId: 7, mode: 'piece', quantity: 5, dealPrice: '0.5o' }, [], incomplete],
    ['mistyped quantity beside mixed lines', { productId: 7, mode: 'piece', quantity: '3o', dealPrice: 1 }, aLine, incomplete],
    ['mistyped price without quantity beside mixed lines', { productId: 5, mode: 'bag', dealPrice: '-' }, aLine, incomplete],
  ])('%s is refused', (_, values, mixedLines, message) => {
    expect(check(values, mixedLines).error).toBe(message)
  })

  it.each([
    ['empty weighed line beside mixed lines', { productId: 1, mode: 'ton' }, aLine, false],
    ['price without quantity beside mixed lines', { productId: 5, mode: 'bag', dealPrice: 9 }, aLine, false],
    ['empty deal price', { productId: 7, mode: 'piece', quantity: 5 }, [], true],
    ['weighed with an empty tare', { productId: 1, mode: 'ton', grossWeightTon: 12.5 }, [], true],
  ])('%s passes', (_, values, mixedLines, valid) => {
    const result = check(values, mixedLines)
    expect(result.error).toBeUndefined()
    expect(result.valid).toBe(valid)
  })
})

describe('adding a mixed line', () => {
  const add = (values) => {
    const f = form(values)
    return mixedLineFromForm(f, deriveOrderForm(f, { catalogue }))
  }
  it.each([
    [{ productId: 1, mode: 'ton', tareWeightTon: 2, grossWeightTon: 2, quantity: 5, dealPrice: 1 }],
    [{ productId: 7, mode: 'piece', quantity: 0, dealPrice: 1 }],
    [{ productId: 7, mode: 'piece', quantity: 5, dealPrice: -0.5 }],
    [{ productId: 7, mode: 'piece', quantity: 5, dealPrice: 1, freight: '3o' }],
    [{ productId: 7, mode: 'piece', quantity: '5 0', dealPrice: 1 }],
  ])('refuses %o', (values) => {
    expect(add(values).error).toBe('请先填写当前商品的数量和成交价')
  })

  it('keeps the line kind, the tons of the moment and the weighings', () => {
    expect(add({ productId: 3, mode: 'vehicle_with_freight', vehicle: 'small', quantity: 2, dealPrice: 300, freight: '' }).line).toEqual({
      productId: 3, saleMode: 'vehicle_with_freight', quantityUnit: 'vehicle', vehicle: 'small', quantity: 2, convertedTons: 9,
      dealPrice: 300, freight: 0, tareWeightTon: null, grossWeightTon: null,
    })
    expect(add({ productId: '1', mode: 'ton', tareWeightTon: '', grossWeightTon: 4, dealPrice: 30, vehicle: 'small' }).line).toMatchObject({
      productId: 1, quantity: 4, vehicle: null, tareWeightTon: 0, grossWeightTon: 4, convertedTons: 4,
    })
  })
})

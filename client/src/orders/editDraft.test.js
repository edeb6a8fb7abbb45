import { describe, it, expect } from 'vitest'
import { BUILT_IN_PRODUCTS } from '../sales/catalogue.js'
import {
  applyBrickPrice, applyProductChange, buildUpdatePayload, checkEditDraft, editDraftOf, newEditItem, toEditItem,
  EDIT_INCOMPLETE_MESSAGE,
} from './editDraft.js'
import { typedValue } from '../forms/typedNumber.js'
import { effectiveQuantityOfLine, netWeightOfLine, unitOfLine } from './lineRules.js'

const catalogue = BUILT_IN_PRODUCTS.map((p) => ({ ...p }))
const SAND = 1
const CEMENT_325 = 5
const CEMENT_425 = 6
const RED_BRICK = 7

const draftWith = (items, extra = {}) => ({
  id: 9, customer_id: 3, sold_at: '2025-03-04T09:30', notes: '', status: 'confirmed', payment_status: 'paid', items, ...extra,
})
const line = (fields) => ({ product_id: SAND, sale_mode: 'volume_with_freight', quantity: 2, vehicle_type: null, unit_price: 80, freight_amount: 0, ...fields })

describe('edit draft from an order answer', () => {
  it('cuts the time to minutes, defaults the fields and reads weights', () => {
    const draft = editDraftOf({
      id: 4, customer_id: 2, sold_at: '2025-03-04T09:30:59', notes: null, items: [
        { id: 77, product_id: '1', sale_mode: '', tare_weight_kg: 12340, gross_weight_ton: '30', weight_ton: 17.66 },
        { product_id: 7, sale_mode: 'piece', quantity: 3000, unit_price: 0.5, vehicle_type: '' },
      ],
    })
    expect(draft).toEqual({
      id: 4, customer_id: 2, sold_at: '2025-03-04T09:30', notes: '', status: 'confirmed', payment_status: 'paid',
      items: [
        { product_id: 1, sale_mode: 'ton', quantity: '', vehicle_type: null, unit_price: '', freight_amount: 0, tare_weight_ton: 12.34, gross_weight_ton: 30, weight_ton: 17.66 },
        { product_id: 7, sale_mode: 'piece', quantity: 3000, vehicle_type: null, unit_price: 0.5, freight_amount: 0 },
      ],
    })
    expect(editDraftOf({ id: 1, status: 'cancelled', paymentStatus: 'unpaid' })).toMatchObject({ sold_at: '', status: 'cancelled', payment_status: 'unpaid', items: [] })
  })

  it('adds a line of the first product with its first mode', () => {
    expect(newEditItem(catalogue)).toEqual({ product_id: 1, sale_mode: 'ton', quantity: '', vehicle_type: null, unit_price: '', freight_amount: 0 })
  })
})

describe('line rules', () => {
  it.each([
    ['tare below gross', { tare_weight_ton: 12.34, gross_weight_ton: 30 }, 17.66],
    ['empty tare counts as 0', { tare_weight_ton: '', gross_weight_ton: 30 }, 30],
    ['absent tare is no number', { gross_weight_ton: 30 }, 0],
    ['gross not above tare', { tare_weight_ton: 30, gross_weight_ton: 30 }, 0],
    ['negative tare', { tare_weight_ton: -1, gross_weight_ton: 30 }, 0],
    ['rounded to kilograms', { tare_weight_ton: 0.0004, gross_weight_ton: 1 }, 1],
  ])('net weight: %s', (_, weights, net) => {
    expect(netWeightOfLine(weights)).toBe(net)
  })

  it.each([
    ['weighed line with a net weight', line({ sale_mode: 'ton', quantity: 5, tare_weight_ton: 10, gross_weight_ton: 12.5 }), 2.5],
    ['weighed line without one falls back to the quantity', line({ sale_mode: 'ton', quantity: 5 }), 5],
    ['cement by the ton is not weighed', line({ product_id: CEMENT_325, sale_mode: 'ton', quantity: 4, tare_weight_ton: 1, gross_weight_ton: 9 }), 4],
    ['text quantity counts as 0', line({ quantity: 'abc' }), 0],
  ])('effective quantity: %s', (_, l, q) => {
    expect(effectiveQuantityOfLine(l, catalogue)).toBe(q)
  })

  it.each([
    [{ product_id: SAND, sale_mode: 'vehicle_with_freight' }, '车'],
    [{ product_id: SAND, sale_mode: 'nope' }, '吨'],
    [{ product_id: 99, sale_mode: 'ton', quantity_unit: 'bag' }, '袋'],
    [{ product_id: 99, quantity_unit: 'crate' }, 'crate'],
    [{ product_id: 99 }, ''],
  ])('unit of %o is %s', (l, unit) => {
    expect(unitOfLine(l, catalogue)).toBe(unit)
  })
})

describe('product change and brick prices', () => {
  it.each([
    ['cement to cement keeps the mode', CEMENT_325, 'bag', CEMENT_425, 'bag'],
    ['cement bag to aggregate takes ton', CEMENT_325, 'bag', SAND, 'ton'],
    ['aggregate to brick takes piece', SAND, 'vehicle_with_freight', RED_BRICK, 'piece'],
    ['unknown product has no mode', SAND, 'ton', 99, ''],
  ])('%s', (_, from, mode, to, expected) => {
    const l = line({ product_id: from, sale_mode: mode, vehicle_type: 'small', tare_weight_ton: 1, gross_weight_ton: 5, volume_m3: 2, weight_ton: 3, bag_weight_kg: 50, freight_amount: 20 })
    l.product_id = to
    applyProductChange(l, catalogue)
    expect(l).toEqual({ product_id: to, sale_mode: expected, quantity: '', vehicle_type: null, unit_price: '', freight_amount: 0 })
  })

  const specs = [
    { product_code: 'CEMENT_BRICK', min_quantity: 1, max_quantity: null, unit_price: 9 },
    { product_code: 'RED_BRICK', min_quantity: 1, max_quantity: 2999, unit_price: '0.5' },
    { product_code: 'RED_BRICK', min_quantity: 2000, max_quantity: 5000, unit_price: '0.45' },
    { product_code: 'RED_BRICK', min_quantity: 3000, max_quantity: null, unit_price: '0.4' },
  ]
  it.each([
    ['first range holding 3000', RED_BRICK, 3000, 0.45],
    ['open upper range', RED_BRICK, 9000, 0.4],
    ['outside every range keeps the price', RED_BRICK, 0.5, 1.1],
    ['zero quantity does nothing', RED_BRICK, '', 1.1],
    ['not a brick line', SAND, 3000, 1.1],
  ])('%s', (_, product, quantity, price) => {
    const l = line({ product_id: product, sale_mode: 'piece', quantity, unit_price: 1.1 })
    expect(applyBrickPrice(l, catalogue, specs).unit_price).toBe(price)
  })
})

describe('checking and sending an edit', () => {
  it.each([
    ['no customer', draftWith([line()], { customer_id: '' })],
    ['no line', draftWith([])],
    ['no product', draftWith([line({ product_id: 0 })])],
    ['zero quantity', draftWith([line({ quantity: 0 })])],
    ['negative price', draftWith([line({ unit_price: -1 })])],
    ['text price', draftWith([line({ unit_price: '1x' })])],
    ['mistyped freight', draftWith([line({ freight_amount: '3o' })])],
    ['mistyped quantity', draftWith([line({ quantity: '1,5' })])],
    ['mistyped tare', draftWith([line({ sale_mode: 'ton', quantity: 5, tare_weight_ton: '1o.2', gross_weight_ton: 30.5 })])],
    ['price in exponent form', draftWith([line({ unit_price: '1e3' })])],
    ['weighed line without weights after a product change', draftWith([line({ sale_mode: 'ton', quantity: '' })])],
    ['weighed line with gross only, tare absent', draftWith([line({ sale_mode: 'ton', quantity: 5, gross_weight_ton: 30 })])],
    ['weighed line with gross below tare', draftWith([line({ sale_mode: 'ton', quantity: 5, tare_weight_ton: 20, gross_weight_ton: 10 })])],
    ['one good and one bad line', draftWith([line(), line({ quantity: '' })])],
  ])('refuses %s', (_, draft) => {
    expect(checkEditDraft(draft, catalogue)).toBe(EDIT_INCOMPLETE_MESSAGE)
  })

  it('passes an empty price as 0 and an emptied tare as 0', () => {
    const draft = draftWith([line({ unit_price: '' }), line({ sale_mode: 'ton', quantity: '', tare_weight_ton: '', gross_weight_ton: 30 })])
    expect(checkEditDraft(draft, catalogue)).toBe('')
    const [priced, weighed] = buildUpdatePayload(draft, catalogue).items
    expect(priced.unit_price).toBe(0)
    expect(weighed).toEqual({ product_id: SAND, sale_mode: 'ton', quantity: 30, vehicle_type: null, unit_price: 80, freight_amount: 0, gross_weight_ton: 30 })
  })

  it('sends the whole order in key order with its status unchanged', () => {
    const draft = draftWith([
      line({ sale_mode: 'ton', quantity: 1, tare_weight_ton: 12.34, gross_weight_ton: 30, weight_ton: 17.66, freight_amount: 'x' }),
      line({ sale_mode: 'vehicle_with_freight', vehicle_type: 'small', volume_m3: 3, bag_weight_kg: undefined }),
    ], { customer_id: '3', notes: '', status: 'cancelled', payment_status: '' })
    const payload = buildUpdatePayload(draft, catalogue)
    expect(Object.keys(payload)).toEqual(['customer_id', 'sold_at', 'notes', 'status', 'payment_status', 'items'])
    expect(payload).toMatchObject({ customer_id: 3, sold_at: '2025-03-04T09:30', notes: null, status: 'cancelled', payment_status: 'paid' })
    expect(payload.items[0]).toEqual({
      product_id: SAND, sale_mode: 'ton', quantity: 17.66, vehicle_type: null, unit_price: 80, freight_amount: 0,
      tare_weight_ton: 12.34, gross_weight_ton: 30, weight_ton: 17.66,
    })
    expect(payload.items[1]).toEqual({
      product_id: SAND, sale_mode: 'vehicle_with_freight', quantity: 2, vehicle_type: 'small', unit_price: 80, freight_amount: 0, volume_m3: 3,
    })
    expect('sold_at' in buildUpdatePayload({ ...draft, sold_at: '' }, catalogue)).toBe(false)
    expect(buildUpdatePayload({ ...draft, notes: '补开' }, catalogue).notes).toBe('补开')
  })

  it.each([
    ['12.5', 12.5], ['', ''], ['  ', ''], ['1e', '1e'], [7, 7],
  ])('a typed %o is stored as %o', (text, stored) => {
    expect(typedValue(text)).toBe(stored)
  })
})

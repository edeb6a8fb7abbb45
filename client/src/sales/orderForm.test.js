import { describe, expect, it } from 'vitest'
import { createCatalogue } from './catalogue.js'
import { createOrderForm, deriveOrderForm, netWeight } from './orderForm.js'

const catalogue = createCatalogue()
const form = (values) => ({ ...createOrderForm('2025-03-04T09:30'), ...values })
const derive = (values, extra = {}) => deriveOrderForm(form(values), { catalogue, ...extra })

describe('net weight', () => {
  it.each([
    [1.2344, 3, 1.766],
    ['', 12.5, 12.5],
    ['', '', 0],
    [2, 2, 0],
    [3, 2, 0],
    [-1, 2, 0],
    ['abc', 2, 0],
    [0, 0.0005, 0.001],
    [10.1, 22.35, 12.25],
  ])('tare %s, gross %s gives %s', (tare, gross, net) => {
    expect(netWeight(tare, gross)).toBe(net)
  })
})

describe('derived values', () => {
  it.each([
    // product, mode, vehicle, quantity, tare, gross -> tons
    [1, 'ton', '', '', 1.2344, 3, 1.766],
    [1, 'ton_plus_freight', '', 7, '', '', 7], // no net weight: the quantity stands in
    [1, 'volume_with_freight', '', 10, '', '', 15],
    [2, 'volume_discount_with_freight', '', 4, '', '', 6],
    [3, 'vehicle_with_freight', '', 2, '', '', 24],
    [3, 'vehicle_with_freight', 'large', 2, '', '', 24],
    [4, 'vehicle_discount_with_freight', 'small', 2, '', '', 9],
    [5, 'ton', '', 3, '', '', 0],
    [6, 'bag', '', 40, '', '', 2],
    [7, 'piece', '', 500, '', '', 0],
  ])('product %s in %s (vehicle %s) gives its statistical tons', (productId, mode, vehicle, quantity, tare, gross, tons) => {
    const d = derive({ productId, mode, vehicle, quantity, tareWeightTon: tare, grossWeightTon: gross })
    expect(d.lineTons).toBeCloseTo(tons, 10)
  })

  it.each([
    [{ productId: 1, mode: 'ton', tareWeightTon: 1, grossWeightTon: 3, quantity: 9 }, 2, true],
    [{ productId: 1, mode: 'ton', tareWeightTon: 3, grossWeightTon: 3, quantity: 9 }, 9, true],
    [{ productId: 5, mode: 'ton', tareWeightTon: 1, grossWeightTon: 3, quantity: 4 }, 4, false],
    [{ productId: 1, mode: 'volume_with_freight', quantity: '' }, 0, false],
    [{ productId: 1, mode: 'volume_with_freight', quantity: 'x' }, 0, false],
  ])('effective quantity of %o is %s', (values, quantity, weighed) => {
    const d = derive(values)
    expect(d.effectiveQuantity).toBe(quantity)
    expect(d.weighed).toBe(weighed)
  })

  it('offers the modes of the product and falls back to the first', () => {
    expect(derive({}).offeredModes).toEqual([])
    expect(derive({}).product.id).toBe(1)
    expect(derive({ productId: 5, mode: 'volume_with_freight' }).currentMode.value).toBe('ton')
    expect(derive({ productId: 5, mode: 'ton' }).currentMode.title).toBe('按吨销售')
    expect(derive({ productId: 99 }).offeredModes).toEqual([])
  })

  it.each([
    [{ productId: 7, mode: 'piece' }, 'piece', 'piece'],
    [{ productId: 7, mode: 'weird' }, 'piece', 'piece'],
    [{ productId: 1, mode: 'ton' }, 'ton', 'ton'],
    [{ productId: 1, mode: 'volume_with_freight' }, 'volume_with_freight', 'm3'],
    [{ productId: 1, mode: 'vehicle_with_freight' }, 'vehicle_with_freight', 'vehicle'],
    [{ productId: 5, mode: 'bag' }, 'bag', 'bag'],
    [{ productId: 5, mode: 'ton' }, 'ton', 'ton'],
  ])('%o is sent as %s in %s', (values, saleMode, unit) => {
    const d = derive(values)
    expect(d.saleModeForLine).toBe(saleMode)
    expect(d.quantityUnitForLine).toBe(unit)
  })

  it('a product of an unknown group is sent with its mode and the unit ton', () => {
    const tiles = [{ id: 20, code: 'TILE', name: '瓷砖', category: 'tile', group: 'tile' }]
    const d = deriveOrderForm(form({ productId: 20, mode: 'piece' }), { catalogue: tiles })
    expect(d.saleModeForLine).toBe('piece')
    expect(d.quantityUnitForLine).toBe('ton')
  })

  it('previews goods and freight of the mixed lines and the current line', () => {
    const mixedLines = [{ quantity: 2, dealPrice: 100, freight: 20, convertedTons: 3 }]
    const d = derive({ productId: 1, mode: 'volume_with_freight', quantity: 3, dealPrice: 50, freight: 10 }, { mixedLines })
    expect(d.previewGoods).toBe(350)
    expect(d.previewFreight).toBe(30)
    expect(d.previewTotal).toBe(380)
    expect(d.orderTons).toBe(7.5)
    expect(derive({ productId: 1, mode: 'volume_with_freight', quantity: 3, dealPrice: '', freight: 'x' }).previewTotal).toBe(0)
  })

  it.each([
    [{}, '请选择商品后显示换算规则', '请选择商品后显示换算规则'],
    [{ productId: 1, mode: 'ton' }, '砂石统一按 1 方 = 1.5 吨换算', '砂石统一按 1 方 = 1.5 吨'],
    [{ productId: 1, mode: 'vehicle_with_freight' }, '砂石统一按 1 方 = 1.5 吨换算 · 大车 8 方', '砂石统一按 1 方 = 1.5 吨'],
    [{ productId: 1, mode: 'vehicle_with_freight', vehicle: 'small' }, '砂石统一按 1 方 = 1.5 吨换算 · 小车 3 方', '砂石统一按 1 方 = 1.5 吨'],
    [{ productId: 6, mode: 'bag' }, '水泥按袋计量时按 20 袋 = 1 吨估算', '按 20 袋 = 1 吨估算'],
    [{ productId: 6, mode: 'ton' }, '水泥按袋计量时按 20 袋 = 1 吨估算', '该产品不参与吨数换算'],
    [{ productId: 8, mode: 'piece' }, '水泥按袋计量时按 20 袋 = 1 吨估算', '该产品不参与吨数换算'],
  ])('conversion rule of %o', (values, wide, narrow) => {
    const d = derive(values)
    expect(d.conversionRule).toBe(wide)
    expect(d.narrowConversionRule).toBe(narrow)
  })

  it('shows the brick range of the typed quantity', () => {
    const brickSpecs = [{ product_code: 'RED_BRICK', min_quantity: 1000, max_quantity: null, unit_price: 0.4 }]
    expect(derive({ productId: 7, mode: 'piece', quantity: 1200 }, { brickSpecs }).brickRangeText).toBe('1000-以上 块')
    expect(derive({ productId: 7, mode: 'piece', quantity: 999 }, { brickSpecs }).brickRangeText).toBe('')
    expect(derive({ productId: 7, mode: 'piece', quantity: '' }, { brickSpecs }).brickRangeText).toBe('')
    expect(derive({ productId: 1, mode: 'ton', quantity: 1200 }, { brickSpecs }).brickRangeText).toBe('')
  })
})

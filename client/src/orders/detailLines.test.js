import { describe, it, expect } from 'vitest'
import { BUILT_IN_PRODUCTS } from '../sales/catalogue.js'
import { detailLine } from './detailLines.js'

const catalogue = BUILT_IN_PRODUCTS

describe('detail dialog lines', () => {
  it.each([
    ['cement by the ton', { product_id: 5, sale_mode: 'ton', quantity: 2, quantity_unit: 'ton' }, { modeTitle: '按吨销售', quantityText: '2 吨', convertedText: '' }],
    ['aggregate by the ton', { product_id: 1, sale_mode: 'ton', quantity: 17.66, quantity_unit: 'ton', stat_ton: 17.66 }, { modeTitle: '按吨过磅', convertedText: '' }],
    ['aggregate by the small vehicle', { product_id: 1, sale_mode: 'vehicle_with_freight', vehicle_type: 'small', quantity: 2, quantity_unit: 'vehicle', stat_ton: '9.000' },
      { vehicle: '· 小车', quantityText: '2 车', convertedText: '≈ 9.000 吨' }],
    ['any other vehicle reads large', { product_id: 1, sale_mode: 'vehicle_with_freight', vehicle_type: 'truck', quantity_unit: 'vehicle', stat_ton: 0 },
      { vehicle: '· 大车', convertedText: '' }],
    ['unknown product by its sent unit and name', { product_id: 99, product_name: '旧货', sale_mode: 'bag', quantity: 3, quantity_unit: 'bag' },
      { productName: '旧货', quantityText: '3 袋', unit: '袋' }],
    ['catalogue name when the item has none', { product_id: 7, sale_mode: 'piece', quantity: 3000 }, { productName: '红砖', modeTitle: '按块销售', freight: 0 }],
  ])('%s', (_, item, expected) => {
    expect(detailLine(item, catalogue)).toMatchObject(expected)
  })

  it.each([
    ['tons', { tare_weight_ton: 12.34, gross_weight_ton: 30, net_weight_ton: 17.66 }, { scale: '皮 12.340 吨 · 毛 30.000 吨', net: '净 17.660 吨' }],
    ['legacy kilograms', { tare_weight_kg: 12340, gross_weight_kg: 30000, net_weight_kg: 17660 }, { scale: '皮 12.340 吨 · 毛 30.000 吨', net: '净 17.660 吨' }],
    ['no net weight', { tare_weight_ton: 12.34, gross_weight_ton: 30 }, null],
  ])('weighing from %s', (_, weights, expected) => {
    expect(detailLine({ product_id: 1, sale_mode: 'ton', ...weights }, catalogue).weighing).toEqual(expected)
  })
})

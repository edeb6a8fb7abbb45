import { describe, expect, it } from 'vitest'
import { createCatalogue } from './catalogue.js'
import { createOrderForm, deriveOrderForm } from './orderForm.js'
import { buildRecommendationQuery, localSuggestion, suggestionFromRecommendation, usePriceSuggestion } from './priceSuggestion.js'
import { deferred } from '../../test-support/fakes.js'

const catalogue = createCatalogue()
const form = (values) => ({ ...createOrderForm('2025-03-04T09:30'), ...values })
const derived = (f) => deriveOrderForm(f, { catalogue })
const query = (values) => { const f = form(values); return buildRecommendationQuery(f, derived(f)) }

describe('recommendation query', () => {
  it.each([
    [{ productId: 3, customerId: 12, mode: 'vehicle_with_freight', vehicle: 'small', quantity: 2 },
      'product_id=3&customer_id=12&sale_mode=vehicle_with_freight&vehicle_type=small&quantity_unit=vehicle&quantity=2'],
    [{ productId: 3, customerId: 12, mode: 'vehicle_with_freight' },
      'product_id=3&customer_id=12&sale_mode=vehicle_with_freight&vehicle_type=&quantity_unit=vehicle'],
    [{ productId: 1, customerId: 12, mode: 'ton', tareWeightTon: 1, grossWeightTon: 3.5 },
      'product_id=1&customer_id=12&sale_mode=ton&vehicle_type=-&quantity_unit=ton&quantity=2.5'],
    [{ productId: 1, customerId: '12', mode: 'volume_with_freight', quantity: 5 },
      'product_id=1&customer_id=12&sale_mode=volume_with_freight&vehicle_type=-&quantity_unit=m3&quantity=5'],
    [{ productId: 7, customerId: 12, mode: 'piece', quantity: '' },
      'product_id=7&customer_id=12&sale_mode=piece&vehicle_type=-&quantity_unit=piece'],
  ])('%o', (values, text) => {
    expect(new URLSearchParams(query(values)).toString()).toBe(text)
  })

  it.each([
    [{ productId: 1, customerId: '' }],
    [{ productId: '', customerId: 12 }],
    [{ productId: 1, customerId: '1.5' }],
  ])('sends nothing for %o', (values) => {
    expect(query(values)).toBeNull()
  })
})

describe('reading a recommendation', () => {
  it.each([
    [{ match_scope: 'customer_exact' }, { reason: '同客户 · 同产品 · 同规格', customerName: '历史客户', unit: '吨', vehicle: '' }],
    [{ match_scope: 'product_spec', source_customer_name: '张三', quantity_unit: 'm3', vehicle_type: 'large' }, { reason: '同产品 · 同规格历史成交', customerName: '张三', unit: '方', vehicle: '大车' }],
    [{ tare_weight_kg: 1500 }, { tareWeightTon: 1.5 }],
    [{ tare_weight_ton: '', tare_weight_kg: 'x' }, { tareWeightTon: null }],
    [{ quantity_unit: 'piece', vehicle_type: 'small' }, { unit: '块', vehicle: '小车' }],
  ])('%o', (rec, expected) => {
    expect(suggestionFromRecommendation({ unit_price: 5, ...rec }, '河沙')).toMatchObject({ dealPrice: 5, productName: '河沙', ...expected })
  })
})

describe('local suggestion fallback', () => {
  const customers = [{ id: 12, name: '王建' }]
  const row = (values) => ({ customerName: '王建', productName: '1-3石', modeTitle: '按车销售含运费', vehicle: '大车', dealPrice: 1, unit: '车', soldAt: '2025-03-01 10:00', ...values })
  const suggest = (values, rows, list = customers) => {
    const f = form({ customerId: 12, productId: 3, mode: 'vehicle_with_freight', ...values })
    return localSuggestion({ form: f, derived: derived(f), customers: list, rows })
  }

  it('prefers the newest row of the current mode over a newer row of another mode', () => {
    const rows = [row({ modeTitle: '按方销售含运费', soldAt: '2025-03-03 10:00', dealPrice: 9 }), row({ dealPrice: 2 }), row({ soldAt: '2025-03-02 10:00', dealPrice: 3 })]
    expect(suggest({}, rows)).toMatchObject({ dealPrice: 3, reason: '同客户 · 同产品 · 同规格' })
    expect(suggest({ mode: 'vehicle_discount_with_freight' }, rows)).toMatchObject({ dealPrice: 9, reason: '同客户 · 同产品历史成交' })
  })

  it.each([
    ['', '大车', 1], ['large', '大车', 1], ['small', '小车', 2], ['small', '大车', 'other'],
  ])('form vehicle %s against a row of %s', (vehicle, rowVehicle, price) => {
    const rows = [row({ vehicle: rowVehicle, dealPrice: price === 'other' ? 7 : price })]
    const s = suggest({ vehicle }, rows)
    expect(s.reason).toBe(price === 'other' ? '同客户 · 同产品历史成交' : '同客户 · 同产品 · 同规格')
  })

  it('keeps the held order among rows of the same time, and takes any customer when the customer is unknown', () => {
    const rows = [row({ dealPrice: 1 }), row({ dealPrice: 2 }), row({ customerName: '别人', soldAt: '2025-03-09 10:00', dealPrice: 3 })]
    expect(suggest({}, rows).dealPrice).toBe(1)
    expect(suggest({ customerId: 77 }, rows).dealPrice).toBe(3)
    expect(suggest({ customerId: '' }, rows)).toBeNull()
    expect(suggest({}, [row({ productName: '河沙' })])).toBeNull()
  })
})

describe('latest call wins', () => {
  it('drops answers and failures of earlier calls, also when the later call sends nothing', async () => {
    const pending = [deferred(), deferred()]
    const queue = [...pending]
    const store = usePriceSuggestion({ recommendation: () => queue.shift().promise })
    const a = store.load({ q: 1 }, 'A')
    const b = store.load({ q: 2 }, 'B')
    pending[1].resolve({ recommendation: { unit_price: 2 } })
    await b
    pending[0].resolve({ data: { recommendation: { unit_price: 1 } } })
    await a
    expect(store.state.serviceSuggestion).toMatchObject({ dealPrice: 2, productName: 'B' })

    const late = deferred()
    const store2 = usePriceSuggestion({ recommendation: () => late.promise })
    const c = store2.load({ q: 3 }, 'C')
    await store2.load(null, 'C')
    late.resolve({ data: { recommendation: { unit_price: 3 } } })
    await c
    expect(store2.state.serviceSuggestion).toBeNull()
  })

  it('a failure or an empty answer shows nothing', async () => {
    const store = usePriceSuggestion({ recommendation: async () => { throw new Error('x') } })
    await store.load({ q: 1 }, 'A')
    expect(store.state.serviceSuggestion).toBeNull()
    const empty = usePriceSuggestion({ recommendation: async () => ({ data: { recommendation: null } }) })
    await empty.load({ q: 1 }, 'A')
    expect(empty.state.serviceSuggestion).toBeNull()
  })
})

import { describe, it, expect } from 'vitest'
import { entryTexts, formatChange, formatChanges, formatChangeValue } from './operationTexts.js'

describe('operation-log texts', () => {
  it.each([
    [null, '空'], [undefined, '空'], ['', '空'],
    [[1, 2], '共 2 项'], [[], '共 0 项'],
    [{ b: 1, a: [2] }, '{"b":1,"a":[2]}'],
    [1200.5, '1200.5'], [1e21, '1e+21'], [0, '0'],
    [false, 'false'], [true, 'true'],
    ['{"sale":"fa-solid fa-truck"}', '{"sale":"fa-solid fa-truck"}'],
  ])('value %j shows as %s', (value, text) => {
    expect(formatChangeValue(value)).toBe(text)
  })

  it.each([
    [{ field: 'registration_open', before: false, after: true }, '允许注册：false → true'],
    [{ field: 'items', before: [1, 2], after: [1, 2, 3] }, '商品明细：共 2 项 → 共 3 项'],
    [{ field: 'notes', before: null, after: '' }, '备注：空 → 空'],
    [{ field: 'items.0.unit_price', before: 10, after: 12 }, '单价：10 → 12'],
    [{ field: 'items.0.weird', before: 1, after: 2 }, 'items.0.weird：1 → 2'],
    [{ field: 'items.', before: 1, after: 2 }, 'items.：1 → 2'],
    [{ field: 'constructor', before: 1, after: 2 }, 'constructor：1 → 2'],
    [{ before: 1, after: 2 }, '未知字段：1 → 2'],
  ])('change %j', (change, text) => {
    expect(formatChange(change)).toBe(text)
  })

  it.each([
    [{}, '无字段差异（新增或兼容旧记录）'],
    [{ changes: [] }, '无字段差异（新增或兼容旧记录）'],
    [{ changes: 'x' }, '无字段差异（新增或兼容旧记录）'],
    [{ changes: [{ field: 'status', before: 'confirmed', after: 'cancelled' }, { field: 'notes', before: 'a', after: 'b' }] },
      '订单状态：confirmed → cancelled；备注：a → b'],
  ])('changes of %j', (entry, text) => {
    expect(formatChanges(entry)).toBe(text)
  })

  it.each([
    [{ created_at: '2026-03-01T08:30:00T1', entity_type: 'order', entity_label: '', order_no: 'SO-1', action: 'voided' },
      { time: '2026-03-01 08:30:00T1', type: '订单', name: 'SO-1', action: '作废订单' }],
    [{ entity_type: 'pallet', action: 'teleported', entity_label: '甲' },
      { time: '', type: 'pallet', name: '甲', action: 'teleported' }],
    [{}, { time: '', type: '对象', name: '', action: '' }],
    [{ entity_type: 'settings', action: 'settings_updated', operator_name: 'yard', request_method: 'PUT', request_path: '/api/settings' },
      { type: '系统配置', action: '修改系统配置', operator: 'yard', request: 'PUT /api/settings' }],
  ])('entry %j', (entry, texts) => {
    expect(entryTexts(entry)).toEqual(expect.objectContaining(texts))
  })
})

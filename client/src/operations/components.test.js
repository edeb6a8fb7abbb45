import { describe, expect, it } from 'vitest'
import { nextTick } from 'vue'
import { mountWith } from '../../test-support/mountWith.js'
import { useOperationLogs } from './useOperationLogs.js'
import OperationsView from './components/OperationsView.vue'

function mountLog(narrow, entries) {
  const logs = useOperationLogs({ ledgerApi: { operationLogs: async () => ({ data: entries }) }, notify: () => {} })
  const wrapper = mountWith(OperationsView, { props: { narrow }, contexts: { operations: logs } })
  return { wrapper, logs }
}

const ENTRY = { created_at: '2026-03-01T08:30:00', entity_type: 'order', action: 'voided', operator_name: 'yard', request_method: 'PUT', request_path: '/api/orders/3/status' }

describe('operation-log screens', () => {
  it.each([
    [false, '暂无操作记录'],
    [true, '暂无订单操作记录'],
  ])('narrow %s shows its empty text', async (narrow, text) => {
    const { wrapper } = mountLog(narrow, [])
    await nextTick()
    expect(wrapper.text()).toContain(text)
  })

  it('wide: one row per entry, a dash for a missing name', async () => {
    const { wrapper, logs } = mountLog(false, [ENTRY, { ...ENTRY, order_no: 'SO-9' }])
    await logs.loadOperationLogs()
    await nextTick()
    const rows = wrapper.findAll('tr.operations-row')
    expect(rows).toHaveLength(2)
    const cells = rows[0].findAll('td').map((c) => c.text())
    expect(cells).toEqual(['2026-03-01 08:30:00', '订单—', 'yardPUT /api/orders/3/status', '作废订单', '无字段差异（新增或兼容旧记录）'])
    expect(rows[1].findAll('td')[1].text()).toBe('订单SO-9')
    expect(wrapper.text()).not.toContain('暂无操作记录')
  })

  it('narrow: an empty name between the separators', async () => {
    const { wrapper, logs } = mountLog(true, [ENTRY])
    await logs.loadOperationLogs()
    await nextTick()
    expect(wrapper.find('.operations-item').text()).toContain('订单 ·  · 作废订单')
    expect(wrapper.find('.operations-item').text()).toContain('yard · 2026-03-01 08:30:00')
  })
})

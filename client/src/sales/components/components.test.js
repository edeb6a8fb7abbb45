import { describe, expect, it } from 'vitest'
import { nextTick } from 'vue'
import { makeSales } from '../../../test-support/sales.js'
import { mountWith } from '../../../test-support/mountWith.js'
import * as screens from './index.js'

// Mounts a screen with the sales context, as App provides it.
function mountScreen(name, answers = {}, props = {}) {
  const setup = makeSales(answers)
  const wrapper = mountWith(screens[name], { props, contexts: { sales: setup.sales }, attachTo: document.body })
  return { wrapper, ...setup }
}

const customers = { data: [{ id: 12, name: '王建', phone: '138', address: '北区工地' }] }

describe('sales screens', () => {
  it.each([
    ['SaleView', {}, ['销售记账', '填写销售明细', '暂无历史价格', '本笔预览', '保存销售记录', '请选择商品后显示换算规则']],
    ['SaleView', { narrow: true }, ['填写销售明细', '统计换算', '本笔合计', '保存销售记录']],
    ['HistoryView', {}, ['销售记录', '暂无统计数据', '没有匹配的销售记录', '新建销售']],
    ['HistoryView', { narrow: true }, ['筛选记录', '重点记录', '没有匹配的销售记录', '0 笔']],
    ['CustomersView', {}, ['客户管理', '新增客户', '暂无客户']],
    ['CustomersView', { narrow: true }, ['客户列表', '0 位', '暂无客户']],
    ['DashboardView', {}, ['早上好，今天也顺利开单', '今日销售额', '中心服务未连接，未显示中心统计', '快捷操作']],
    ['BrickSpecsPanel', {}, ['商品规格配置', '红砖', '水泥砖', '保存商品规格']],
  ])('%s %o renders its fixed texts', async (name, props, expected) => {
    const { wrapper } = mountScreen(name, {}, props)
    await nextTick()
    const text = wrapper.text()
    for (const t of expected) expect(text).toContain(t)
    wrapper.unmount()
  })

  it('the wide sale view shows the weighing fields and the net weight of a weighed line', async () => {
    const { wrapper, sales } = mountScreen('SaleView', { customers })
    await sales.customers.loadCustomers()
    Object.assign(sales.entry.state.form, { customerId: 12, productId: 1 })
    await nextTick()
    await nextTick()
    Object.assign(sales.entry.state.form, { tareWeightTon: 1.2344, grossWeightTon: 3, dealPrice: 10, freight: 5 })
    await nextTick()
    const text = wrapper.text()
    expect(text).toContain('净重：1.766 吨')
    expect(text).toContain('商品混装')
    expect(wrapper.find('.preview-total').text()).toBe('¥22.66')
    wrapper.unmount()
  })

  it('a mistyped number stays on screen, marks its field and the preview, and is not saved', async () => {
    const { wrapper, sales, api, notices } = mountScreen('SaleView', { customers })
    await sales.customers.loadCustomers()
    Object.assign(sales.entry.state.form, { customerId: 12, productId: 1 })
    await nextTick()
    await nextTick()
    const input = (label) => wrapper.findAll('.v-text-field').find((f) => f.find('label').text() === label).find('input')
    await input('毛重').setValue('30.5')
    await input('成交价').setValue('75')
    await input('皮重').setValue('1o.2')
    await input('运费（可选）').setValue('1.')
    await nextTick()
    const { form } = sales.entry.state
    expect([form.tareWeightTon, form.grossWeightTon, form.dealPrice, form.freight]).toEqual(['1o.2', 30.5, 75, 1])
    expect(input('皮重').element.value).toBe('1o.2')
    expect(input('运费（可选）').element.value).toBe('1.')
    expect(wrapper.findAll('.number-field--invalid')).toHaveLength(1)
    expect(wrapper.text()).toContain('请输入有效数字')
    expect(wrapper.find('.preview-bad-number').text()).toBe('金额无法计算：请改正标红的数字')
    expect(wrapper.find('.preview-total').text()).toBe('—')
    await sales.entry.saveOrder()
    expect(api.calls.some((c) => c[0] === 'createOrder')).toBe(false)
    expect(notices.at(-1)).toEqual(['请填写有效的皮重和毛重，且毛重必须大于皮重', 'error'])
    // a value set by the form (a reset) replaces what was typed
    sales.entry.resetOrderForm()
    await nextTick()
    expect(wrapper.findAll('.number-field--invalid')).toHaveLength(0)
    wrapper.unmount()
  })

  it('the customer table lists and searches customers', async () => {
    const { wrapper, sales } = mountScreen('CustomersView', { customers })
    await sales.customers.loadCustomers()
    await nextTick()
    expect(wrapper.findAll('.customer-row')).toHaveLength(1)
    sales.customers.state.customerSearch = '南区'
    await nextTick()
    expect(wrapper.text()).toContain('暂无客户')
    wrapper.unmount()
  })
})

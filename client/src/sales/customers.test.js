import { afterEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { customerListOf, searchCustomers, toCustomerEntry } from './customers.js'
import { dashboardCards } from './dashboard.js'
import { makeSales } from '../../test-support/sales.js'

const people = [
  { id: 1, name: '王建', phone: '138', address: 'ABC 工地', total: 500, last_sale: '2025-03-01' },
  { id: 2, name: '李工', phone: '139', address: '', updated_at: '2025-03-04T10:20:00Z' },
  { id: 3, name: '赵六' },
]

afterEach(() => vi.restoreAllMocks())

describe('customer list', () => {
  it.each([
    [{ data: people }, 3], [{ customers: people }, 3], [{ data: { customers: people } }, 3], [{ data: { list: people } }, 0], [null, 0],
  ])('reads %o', (answer, count) => {
    expect(customerListOf(answer)).toHaveLength(count)
  })

  it('sets the total and the last sale', () => {
    expect(people.map(toCustomerEntry).map((c) => [c.total, c.lastSale])).toEqual([[500, '2025-03-01'], [0, '2025-03-04'], [0, '']])
  })

  it.each([
    ['  abc ', [1]], ['', [1, 2, 3]], ['   ', [1, 2, 3]], ['139', [2]], ['王', [1]], ['nobody', []],
  ])('search %j finds %o', (search, ids) => {
    expect(searchCustomers(people, search).map((c) => c.id)).toEqual(ids)
  })
})

describe('customer dialog', () => {
  async function setup(answers = {}) {
    const s = makeSales({ customers: { data: people }, ...answers })
    await s.sales.customers.loadCustomers()
    return s
  }

  it('refuses a blank name before any request', async () => {
    const { sales, api, notices } = await setup()
    sales.customers.openCustomerDialog()
    sales.customers.state.form.name = '   '
    await sales.customers.saveCustomer()
    expect(notices).toEqual([['请填写客户名称', 'error']])
    expect(api.calls.filter((c) => c[0] === 'createCustomer')).toEqual([])
    expect(sales.customers.state.dialogOpen).toBe(true)
  })

  it('creates with a trimmed name, puts it on top and selects it', async () => {
    const { sales, api, notices, events } = await setup({ createCustomer: (body) => ({ data: { id: 9, ...body, updated_at: '2025-03-04T02:00:00Z' } }) })
    sales.entry.state.form.customerId = 1
    sales.customers.openCustomerDialog()
    Object.assign(sales.customers.state.form, { name: '  新客户 ', phone: '1' })
    await sales.customers.saveCustomer()
    expect(api.calls.find((c) => c[0] === 'createCustomer')[1]).toEqual({ name: '新客户', phone: '1', address: '', notes: '' })
    expect(sales.customers.state.customers[0]).toMatchObject({ id: 9, total: 0, lastSale: '2025-03-04' })
    expect(sales.entry.state.form.customerId).toBe(9)
    expect(notices.at(-1)).toEqual(['客户已新增并选中', 'success'])
    expect(events.backups).toBe(1)
    expect(sales.customers.state.dialogOpen).toBe(false)
  })

  it('editing keeps the total and last sale and follows the chosen customer', async () => {
    const { sales, notices } = await setup({ updateCustomer: (id, body) => ({ id: String(id), ...body }) })
    sales.entry.state.form.customerId = 1
    sales.customers.openCustomerDialog(sales.customers.state.customers[0])
    sales.customers.state.form.name = '王建新'
    await sales.customers.saveCustomer()
    expect(sales.customers.state.customers[0]).toMatchObject({ id: '1', name: '王建新', total: 500, lastSale: '2025-03-01' })
    expect(sales.entry.state.form.customerId).toBe('1')
    expect(notices.at(-1)[0]).toBe('客户信息已更新')
  })

  it.each([
    [false, new Error(''), '新增客户失败，请确认服务已启动'],
    [true, new Error(''), '编辑客户失败，请稍后重试'],
    [true, new Error('名称太长'), '名称太长'],
  ])('a failed save (editing %s) keeps the dialog open', async (editing, error, message) => {
    const { sales, notices } = await setup({ createCustomer: error, updateCustomer: error })
    sales.customers.openCustomerDialog(editing ? people[0] : undefined)
    sales.customers.state.form.name = 'x'
    await sales.customers.saveCustomer()
    expect(notices.at(-1)).toEqual([message, 'error'])
    expect(sales.customers.state.dialogOpen).toBe(true)
    expect(sales.customers.state.busy).toBe(false)
  })

  it('refuses to delete a customer with held sales rows, and declining sends nothing', async () => {
    const { sales, api, notices } = await setup()
    sales.records.state.salesRows = [{ customerName: '王建' }]
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false)
    await sales.customers.removeCustomer(sales.customers.state.customers[0])
    expect(notices.at(-1)).toEqual(['该客户已有销售订单，不能删除；可编辑客户信息', 'warning'])
    expect(confirm).not.toHaveBeenCalled()
    await sales.customers.removeCustomer(sales.customers.state.customers[1])
    expect(confirm).toHaveBeenCalledWith('确定删除客户“李工”吗？')
    expect(api.calls.filter((c) => c[0] === 'deleteCustomer')).toEqual([])
  })

  it('deleting the chosen customer clears the choice', async () => {
    const { sales, api, notices, events } = await setup({ deleteCustomer: {} })
    vi.spyOn(window, 'confirm').mockReturnValue(true)
    sales.entry.state.form.customerId = 2
    await nextTick()
    await sales.customers.removeCustomer(sales.customers.state.customers[1])
    expect(api.calls.find((c) => c[0] === 'deleteCustomer')).toEqual(['deleteCustomer', 2])
    expect(sales.customers.state.customers.map((c) => c.id)).toEqual([1, 3])
    expect(sales.entry.state.form.customerId).toBe('')
    expect(notices.at(-1)).toEqual(['客户已删除', 'success'])
    expect(events.backups).toBe(1)
  })
})

describe('dashboard cards', () => {
  const formatMoney = (v) => `¥${new Intl.NumberFormat('zh-CN', { maximumFractionDigits: 2 }).format(Number(v ?? 0))}`
  const rows = [
    { soldAt: '2025-03-04 08:00', total: 1000, convertedTons: 2.5 },
    { soldAt: '2025-03-04 09:00', total: 234.5, convertedTons: 1.25 },
    { soldAt: '2025-03-03 09:00', total: 50 },
  ]

  it('works the figures out from the held rows without a summary', () => {
    const cards = dashboardCards({ summary: null, rows, customers: people, today: '2025-03-04', formatMoney, formatNumber: (n) => n.toLocaleString('zh-CN') })
    expect(cards.map((c) => [c.label, c.value, c.note])).toEqual([
      ['今日销售额', '¥1,234.5', '2 笔成交'],
      ['今日出货量', '3.8 吨', '砂石按 1 方 = 1.5 吨'],
      ['累计客户', '3', '持续合作客户'],
      ['本月成交笔数', '3', '中心服务未连接，未显示中心统计'],
    ])
  })

  it('takes the figures from the summary', () => {
    const summary = { today: { sales_amount: 12345.678 }, month: { order_count: 7, sales_amount: 99 } }
    const cards = dashboardCards({ summary, rows, customers: [], today: '2025-03-04', formatMoney })
    expect(cards.map((c) => c.value)).toEqual(['¥12,345.68', '0.0 吨', '0', '7'])
    expect(cards.map((c) => c.note)).toEqual(['0 笔成交', '砂石按 1 方 = 1.5 吨', '持续合作客户', '本月销售额 ¥99'])
    expect(cards.map((c) => c.icon)).toEqual(['fa-coins', 'fa-truck-fast', 'fa-users', 'fa-receipt'])
  })
})

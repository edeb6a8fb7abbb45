import { describe, it, expect } from 'vitest'
import { BUILT_IN_PRODUCTS } from '../sales/catalogue.js'
import { deferred, fakeApi, flush } from '../../test-support/fakes.js'
import { useOrderDialogs } from './useOrderDialogs.js'

const fail = (message) => Object.assign(new Error(message), { status: 500 })
const ORDER = {
  id: 5, order_no: 'SO-5', customer_id: 2, sold_at: '2025-03-04T09:30:00', status: 'cancelled', total_amount: 160,
  items: [{ product_id: 2, sale_mode: 'volume_with_freight', quantity: 2, unit_price: 80, freight_amount: 0 }],
}

function setup(answers = {}, { loadOrders, loadDashboard } = {}) {
  const api = fakeApi({ order: { data: ORDER }, ...answers })
  const log = []
  const dialogs = useOrderDialogs({
    ledgerApi: api,
    notify: (text, color = 'success') => log.push(['notice', text, color]),
    requestAutoBackup: () => log.push(['backup']),
    catalogue: () => BUILT_IN_PRODUCTS,
    customers: () => [{ id: 2, name: '王建', phone: '138' }],
    brickSpecs: () => [],
    loadOrders: loadOrders ?? (async () => { log.push(['loadOrders']) }),
    loadDashboard: loadDashboard ?? (async () => { log.push(['loadDashboard']) }),
  })
  return { api, log, dialogs, state: dialogs.state }
}

describe('order detail', () => {
  it('fetches, completes the customer and closes on failure', async () => {
    const { dialogs, state, api, log } = setup()
    await dialogs.openOrderDetail({})
    expect(api.calls).toEqual([])
    const pending = dialogs.openOrderDetail({ orderId: 5 })
    expect(state).toMatchObject({ detailOpen: true, detailLoading: true })
    await pending
    expect(state.detailLoading).toBe(false)
    expect(state.detailOrder).toMatchObject({ order_no: 'SO-5', customer_name: '王建', customer_phone: '138' })

    const broken = setup({ order: fail('没有这个订单') })
    await broken.dialogs.openOrderDetail({ orderId: 5 })
    expect(broken.state.detailOpen).toBe(false)
    expect(broken.log).toEqual([['notice', '没有这个订单', 'error']])
    expect(log).toEqual([])
  })

  it('edits the shown order, a voided one keeping its status', async () => {
    const { dialogs, state, api, log } = setup({ updateOrder: { data: {} } })
    await dialogs.openOrderDetail({ orderId: 5 })
    await dialogs.editFromDetail()
    expect(state.detailOpen).toBe(false)
    expect(state.editOpen).toBe(true)
    await dialogs.saveOrderEdit()
    const [, id, payload] = api.calls.find(([m]) => m === 'updateOrder')
    expect(id).toBe(5)
    expect(payload).toMatchObject({ status: 'cancelled', sold_at: '2025-03-04T09:30', notes: null })
    expect(log).toEqual([['backup'], ['loadOrders'], ['notice', '销售记录已更新', 'success']])
    expect(state).toMatchObject({ editOpen: false, editSaving: false })
  })
})

describe('saving an edit', () => {
  it('refuses an incomplete draft and keeps the dialog open', async () => {
    const { dialogs, state, api, log } = setup()
    await dialogs.openOrderEdit({ orderId: 5 })
    state.editDraft.items[0].quantity = ''
    await dialogs.saveOrderEdit()
    expect(log).toEqual([['notice', '请完善客户、商品、数量和成交价', 'error']])
    expect(state.editOpen).toBe(true)
    expect(api.calls.map(([m]) => m)).toEqual(['order'])
  })

  it.each([
    ['a failed update keeps the dialog open', { updateOrder: fail('客户不存在') }, null, true, [['notice', '客户不存在', 'error']]],
    ['a failed update without a message', { updateOrder: new Error('') }, null, true, [['notice', '销售记录更新失败，请稍后重试', 'error']]],
    ['a failed reload closes the dialog', { updateOrder: {} }, () => Promise.reject(fail('请求失败 (502)')), false,
      [['backup'], ['notice', '请求失败 (502)', 'error']]],
  ])('%s', async (_, answers, loadOrders, open, notices) => {
    const { dialogs, state, log } = setup(answers, { loadOrders })
    await dialogs.openOrderEdit({ orderId: 5 })
    await dialogs.saveOrderEdit()
    expect(state.editOpen).toBe(open)
    expect(state.editSaving).toBe(false)
    expect(log).toEqual(notices)
  })

  it('does not open the editor when the order cannot be read', async () => {
    const { dialogs, state, log } = setup({ order: new Error('') })
    await dialogs.openOrderEdit({ orderId: 5 })
    expect(state.editOpen).toBe(false)
    expect(log).toEqual([['notice', '读取订单失败，请稍后重试', 'error']])
  })

  it('adds and removes lines, never the last one', async () => {
    const { dialogs, state } = setup()
    await dialogs.openOrderEdit({ orderId: 5 })
    dialogs.removeEditItem(0)
    expect(state.editDraft.items).toHaveLength(1)
    dialogs.addEditItem()
    expect(state.editDraft.items[1]).toMatchObject({ product_id: 1, sale_mode: 'ton' })
    dialogs.removeEditItem(0)
    expect(state.editDraft.items.map((l) => l.product_id)).toEqual([1])
  })
})

describe('voiding', () => {
  const row = { orderId: 5, orderNo: 'SO-5' }

  it('voids, reloads, closes the detail of that order, then backs up and reports', async () => {
    const { dialogs, state, api, log } = setup()
    await dialogs.openOrderDetail({ orderId: 5 })
    dialogs.askVoidOrder({ orderNo: 'x' })
    expect(state.voidOpen).toBe(false)
    dialogs.askVoidOrder(row)
    await dialogs.confirmVoidOrder()
    expect(api.calls.at(-1)).toEqual(['voidOrder', 5])
    expect(state).toMatchObject({ voidOpen: false, voidTarget: null, detailOpen: false, voiding: false })
    expect(log).toEqual([['loadOrders'], ['backup'], ['notice', '销售记录已作废', 'success']])
  })

  it.each([
    ['a failed void keeps the dialog', { voidOrder: new Error('') }, undefined, true, [['notice', '销售记录作废失败，请稍后重试', 'error']]],
    ['a failed reload sends no backup', {}, () => Promise.reject(fail('列表坏了')), false, [['notice', '列表坏了', 'error']]],
  ])('%s', async (_, answers, loadOrders, open, notices) => {
    const { dialogs, state, log } = setup(answers, { loadOrders })
    dialogs.askVoidOrder(row)
    await dialogs.confirmVoidOrder()
    expect(state.voidOpen).toBe(open)
    expect(state.voiding).toBe(false)
    expect(log).toEqual(notices)
  })
})

describe('voided orders and restoring', () => {
  it('loads cancelled orders from data only and keeps them on failure', async () => {
    const { dialogs, state, api, log } = setup({ orders: { data: [ORDER] } })
    await dialogs.loadVoidedOrders()
    expect(api.calls).toEqual([['orders', { status: 'cancelled', page_size: 100, include_items: true }]])
    expect(Object.keys(api.calls[0][1])).toEqual(['status', 'page_size', 'include_items'])
    expect(state.voidedOrders.map((o) => [o.order_no, o.customer_name])).toEqual([['SO-5', '王建']])

    const other = setup({ orders: { orders: [ORDER] } })
    await other.dialogs.loadVoidedOrders()
    expect(other.state.voidedOrders).toEqual([])

    const broken = setup({ orders: new Error('') })
    broken.state.voidedOrders = [{ id: 1 }]
    await expect(broken.dialogs.loadVoidedOrders()).resolves.toBeUndefined()
    expect(broken.state).toMatchObject({ voidedOrders: [{ id: 1 }], voidedLoading: false })
    expect(broken.log).toEqual([['notice', '读取作废订单失败', 'error']])
    expect(log).toEqual([])
  })

  it('restores once, reloads the three lists together, then backs up and reports', async () => {
    const voided = deferred()
    const { dialogs, state, api, log } = setup({ orders: () => voided.promise })
    dialogs.askRestoreOrder({ id: 5, order_no: 'SO-5' })
    const run = dialogs.confirmRestoreOrder()
    dialogs.confirmRestoreOrder()
    await flush()
    expect(api.calls.filter(([m]) => m === 'restoreOrder')).toEqual([['restoreOrder', 5]])
    expect(state).toMatchObject({ restoreOpen: false, restoreTarget: null, restoring: true })
    expect(log).toEqual([['loadOrders'], ['loadDashboard']])
    voided.resolve({ data: [] })
    await run
    expect(log.slice(2)).toEqual([['backup'], ['notice', '订单已恢复到销售记录', 'success']])
    expect(state.restoring).toBe(false)
  })

  it.each([
    ['the restore request fails', { restoreOrder: new Error('') }, undefined, '恢复订单失败', true],
    ['the order reload fails after the restore', {}, () => Promise.reject(fail('订单列表失败')), '订单列表失败', false],
  ])('when %s it reports and sends no backup', async (_, answers, loadOrders, text, open) => {
    const { dialogs, state, log } = setup(answers, { loadOrders })
    dialogs.askRestoreOrder({ id: 5 })
    await dialogs.confirmRestoreOrder()
    await flush()
    expect(log.filter(([k]) => k !== 'loadDashboard')).toEqual([['notice', text, 'error']])
    expect(state).toMatchObject({ restoreOpen: open, restoring: false })
  })

  it('a failing voided list reports itself but does not fail the restore', async () => {
    const { dialogs, log } = setup({ orders: new Error('') })
    dialogs.askRestoreOrder({ id: 5 })
    await dialogs.confirmRestoreOrder()
    expect(log).toContainEqual(['notice', '读取作废订单失败', 'error'])
    expect(log.slice(-2)).toEqual([['backup'], ['notice', '订单已恢复到销售记录', 'success']])
  })
})

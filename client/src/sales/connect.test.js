import { describe, expect, it } from 'vitest'
import { connect } from './connect.js'
import { fakeApi, fakeApp } from '../../test-support/sales.js'

function connected() {
  const events = { navigated: [] }
  const app = fakeApp(fakeApi({ createOrder: { data: { id: 3, items: [{ product_id: 7, quantity: 5, quantity_unit: 'piece' }] } } }), events)
  return { part: connect(app), events }
}

describe('sales connect', () => {
  it('gives its loaders and the reset hook, and its overlays in order: date picker, customer dialog', () => {
    const { part } = connected()
    const sales = part.context
    expect(Object.keys(part.loaders).sort()).toEqual(['loadBrickSpecs', 'loadCustomers', 'loadDashboard', 'loadOrders', 'loadProducts'])
    expect(part.hooks.resetOrderForm).toBe(sales.entry.resetOrderForm)
    expect(part.overlays).toHaveLength(2)
    sales.customers.state.dialogOpen = true
    sales.history.state.datePickerOpen = true
    expect(part.overlays[0].isOpen()).toBe(true)
    part.overlays[0].close()
    expect(sales.history.state.datePickerOpen).toBe(false)
    part.overlays[1].close()
    expect(sales.customers.state.dialogOpen).toBe(false)
  })

  it('a saved order shows the sales list without navigating', async () => {
    const { part, events } = connected()
    const sales = part.context
    Object.assign(sales.entry.state.form, { customerId: 1, productId: 7, mode: 'piece', quantity: 5, dealPrice: 1 })
    await sales.entry.saveOrder()
    expect(events).toMatchObject({ shownHistory: 1, dataSource: 'api' })
    expect(events.navigated).toEqual([])
  })
})

import { describe, expect, it } from 'vitest'
import { connectSales } from './connect.js'
import { fakeApi } from './testSupport.js'

function fakeApp() {
  const navigated = []
  const nav = { activeView: 'sale', bottomNavSelection: 'sale', dataSource: 'offline' }
  return {
    navigated,
    ledgerApi: fakeApi({ createOrder: { data: { id: 3, items: [{ product_id: 7, quantity: 5, quantity_unit: 'piece' }] } } }),
    notify: () => {},
    requestAutoBackup: () => {},
    currentSaleTime: () => '2025-03-04T09:30',
    formatMoney: (v) => `¥${v}`,
    setDataSource: (value) => { nav.dataSource = value },
    navigation: { navigate: (id) => navigated.push(id) },
    nav,
    loaders: {},
    hooks: {},
    overlays: [{ isOpen: () => true, close: () => {} }],
  }
}

describe('connectSales', () => {
  it('registers the loaders and the reset hook, and puts its overlays first', () => {
    const app = fakeApp()
    const sales = connectSales(app)
    expect(Object.keys(app.loaders).sort()).toEqual(['loadBrickSpecs', 'loadCustomers', 'loadDashboard', 'loadOrders', 'loadProducts'])
    expect(app.hooks.resetOrderForm).toBe(sales.resetOrderForm)
    expect(app.overlays).toHaveLength(3)
    sales.customers.state.dialogOpen = true
    sales.history.datePickerOpen = true
    expect(app.overlays[0].isOpen()).toBe(true)
    app.overlays[0].close()
    expect(sales.history.datePickerOpen).toBe(false)
    app.overlays[1].close()
    expect(sales.customers.state.dialogOpen).toBe(false)
  })

  it('a saved order shows the sales list without navigating', async () => {
    const app = fakeApp()
    const sales = connectSales(app)
    Object.assign(sales.entry.state.form, { customerId: 1, productId: 7, mode: 'piece', quantity: 5, dealPrice: 1 })
    await sales.entry.saveOrder()
    expect(app.nav).toMatchObject({ activeView: 'history', bottomNavSelection: 'history', dataSource: 'api' })
    expect(app.navigated).toEqual([])
  })
})

// Plugs the sales screens into App's core: loaders, the order form's reset
// hook and the overlays a back step closes first.
import { useSales } from './useSales.js'

export function connectSales(app) {
  const sales = useSales({
    ledgerApi: app.ledgerApi,
    notify: app.notify,
    requestAutoBackup: () => app.requestAutoBackup(),
    currentSaleTime: app.currentSaleTime,
    formatMoney: app.formatMoney,
    setDataSource: app.setDataSource,
    navigate: (id) => app.navigation.navigate(id),
    showHistory: () => {
      app.nav.activeView = 'history'
      app.nav.bottomNavSelection = 'history'
    },
  })
  Object.assign(app.loaders, {
    loadProducts: sales.loadProducts,
    loadBrickSpecs: sales.loadBrickSpecs,
    loadCustomers: sales.loadCustomers,
    loadOrders: sales.loadOrders,
    loadDashboard: sales.loadDashboard,
  })
  app.hooks.resetOrderForm = sales.resetOrderForm
  // the date picker first, then the customer dialog, before any other dialog
  app.overlays.unshift(
    { isOpen: () => sales.history.datePickerOpen, close: () => { sales.history.datePickerOpen = false } },
    { isOpen: () => sales.customers.state.dialogOpen, close: () => { sales.customers.state.dialogOpen = false } },
  )
  return sales
}

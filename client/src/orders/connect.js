// The order dialogs in App: the voided orders loader, the dialogs a back
// step closes and the confirmation a visibility change closes.
import { useFeatureContext } from '../app/context.js'
import { useOrderDialogs } from './useOrderDialogs.js'

export function connect(app) {
  const sales = app.features.sales
  const orders = useOrderDialogs({
    ledgerApi: app.ledgerApi,
    notify: app.notify,
    requestAutoBackup: app.requestAutoBackup,
    catalogue: () => sales.catalogue,
    customers: () => sales.customers.state.customers,
    brickSpecs: () => sales.bricks.state.brickSpecs,
    loadOrders: () => sales.records.loadOrders(),
    loadDashboard: () => sales.dashboard.loadDashboard(),
  })
  orders.formatMoney = app.formatMoney
  const { state } = orders
  return {
    context: orders,
    loaders: { loadVoidedOrders: orders.loadVoidedOrders },
    overlays: [
      { isOpen: () => state.detailOpen, close: orders.closeOrderDetail },
      { isOpen: () => state.editOpen, close: orders.closeOrderEdit },
      { isOpen: () => state.voidOpen, close: orders.cancelVoid },
    ],
    confirmations: [{ isOpen: () => state.restoreOpen, close: orders.cancelRestore }],
  }
}

export const useOrdersContext = () => useFeatureContext('orders')

// Plugs the order dialogs into App's core: the voided orders loader, the
// overlays a back step closes and the confirmation a visibility change closes.
import { getCurrentInstance, inject, provide } from 'vue'
import { useOrderDialogs } from './useOrderDialogs.js'

export const ORDERS_KEY = Symbol('quillory-orders')

export function connectOrders(app, sales) {
  const orders = useOrderDialogs({
    ledgerApi: app.ledgerApi,
    notify: app.notify,
    requestAutoBackup: () => app.requestAutoBackup(),
    catalogue: () => sales.catalogue,
    customers: () => sales.customers.state.customers,
    brickSpecs: () => sales.bricks.state.brickSpecs,
    loadOrders: () => app.loaders.loadOrders(),
    loadDashboard: () => app.loaders.loadDashboard(),
  })
  const { state } = orders
  app.loaders.loadVoidedOrders = orders.loadVoidedOrders
  app.overlays.push(
    { isOpen: () => state.detailOpen, close: orders.closeOrderDetail },
    { isOpen: () => state.editOpen, close: orders.closeOrderEdit },
    { isOpen: () => state.voidOpen, close: orders.cancelVoid },
  )
  app.visibilityConfirmations.push({ isOpen: () => state.restoreOpen, close: orders.cancelRestore })
  if (getCurrentInstance()) provide(ORDERS_KEY, { ...orders, formatMoney: app.formatMoney })
  return orders
}

export function useOrdersContext() {
  return inject(ORDERS_KEY)
}

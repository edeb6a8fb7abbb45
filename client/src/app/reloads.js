// What reloads when: the one table of loader names. The screens provide the
// loaders (each feature's connect); App's core runs them by these lists.

export const LOADER_NAMES = Object.freeze([
  'loadSettings', 'loadDashboard', 'loadProducts', 'loadCustomers',
  'loadOrders', 'loadBrickSpecs', 'loadVoidedOrders', 'loadOperationLogs',
])

// The start of the signed-in application, started in this order.
export const START_LOADS = Object.freeze([
  'loadSettings', 'loadDashboard', 'loadProducts', 'loadCustomers', 'loadOrders', 'loadBrickSpecs',
])

// Lists that a reload of the orders includes only while their screen is shown.
const WHILE_SHOWN = [
  ['loadVoidedOrders', (nav) => nav.settingsTab === 'voided-orders' || nav.managementSection === 'voided-orders'],
  ['loadOperationLogs', (nav) => nav.activeView === 'operations' || nav.managementSection === 'operation-logs'],
]

function ordersReload(nav) {
  return ['loadCustomers', 'loadOrders', 'loadDashboard', ...WHILE_SHOWN.filter(([, shown]) => shown(nav)).map(([name]) => name)]
}

// A reload by resource (a change event, the poll, the page becoming visible);
// the product catalogue is loaded only at the start.
export function resourceReloads(resource, nav) {
  switch (resource) {
    case 'settings': return ['loadSettings']
    case 'customers': return ['loadCustomers']
    case 'orders': return ordersReload(nav)
    case 'brick-specs': return ['loadBrickSpecs']
    case 'all': return ['loadSettings', ...ordersReload(nav), 'loadBrickSpecs']
    default: return []
  }
}

// Screens that load when they are shown: a view, a settings tab of the wide
// layout, a management section opened from the narrow layout's menu.
export const SHOWN_LOADS = Object.freeze({
  view: { operations: ['loadOperationLogs'] },
  settingsTab: { 'voided-orders': ['loadVoidedOrders'] },
  section: {
    'brick-specs': ['loadBrickSpecs'],
    'voided-orders': ['loadVoidedOrders'],
    'operation-logs': ['loadOperationLogs'],
  },
})

export function shownLoads(kind, id) {
  return SHOWN_LOADS[kind]?.[id] ?? []
}

// After a restore from a backup; an SQL dump also brings voided orders and
// the operation log back.
export const EXCEL_RELOADS = Object.freeze(['loadCustomers', 'loadOrders', 'loadDashboard', 'loadBrickSpecs', 'loadSettings'])
export const SQL_RELOADS = Object.freeze([...EXCEL_RELOADS, 'loadVoidedOrders', 'loadOperationLogs'])
export const RESTORE_RELOADS = Object.freeze({ excel: EXCEL_RELOADS, sql: SQL_RELOADS })

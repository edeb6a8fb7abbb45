// The sales screens in App: catalogue, brick price ranges, customers, the
// sales records with the history view, the order entry form with its price
// suggestion, and the dashboard.
import { reactive } from 'vue'
import { useFeatureContext } from '../app/context.js'
import { createCatalogue, loadProducts } from './catalogue.js'
import { createBrickSpecSaveAction, useBrickSpecs } from './brickSpecs.js'
import { useCustomers } from './customers.js'
import { useSalesRecords } from './salesRecords.js'
import { useHistory } from './history.js'
import { usePriceSuggestion } from './priceSuggestion.js'
import { createOrderEntryState, useOrderEntry } from './orderEntry.js'
import { useDashboard } from './dashboard.js'

export function connect(app) {
  const { ledgerApi, notify, requestAutoBackup, currentSaleTime, formatMoney } = app
  const onApiData = () => app.setDataSource('api')
  const catalogue = reactive(createCatalogue())
  const bricks = useBrickSpecs(ledgerApi)
  const entryState = createOrderEntryState(currentSaleTime())
  const customers = useCustomers({
    ledgerApi,
    notify,
    requestAutoBackup,
    salesRows: () => records.state.salesRows,
    chosenCustomer: {
      get: () => entryState.form.customerId,
      set: (id) => { entryState.form.customerId = id },
    },
    onApiData,
  })
  const records = useSalesRecords(ledgerApi, { customers: () => customers.state.customers, catalogue: () => catalogue, onApplied: onApiData })
  const suggestion = usePriceSuggestion(ledgerApi)
  const entry = useOrderEntry({
    state: entryState,
    ledgerApi,
    notify,
    requestAutoBackup,
    currentSaleTime,
    catalogue,
    brickSpecs: () => bricks.state.brickSpecs,
    customers: () => customers.state.customers,
    salesRecords: records,
    suggestion,
    onApiData,
    onSaved: () => app.navigation.showHistory(),
  })
  const history = useHistory({ rows: () => records.state.salesRows, customers: () => customers.state.customers, catalogue })
  const dashboard = useDashboard(ledgerApi, {
    rows: () => records.state.salesRows,
    customers: () => customers.state.customers,
    currentSaleTime,
    formatMoney,
  })

  const context = reactive({
    formatMoney,
    navigate: (id) => app.navigation.navigate(id),
    catalogue,
    bricks,
    saveBrickSpecSettings: createBrickSpecSaveAction(bricks, { notify, requestAutoBackup }),
    customers,
    records,
    history,
    entry,
    suggestion,
    dashboard,
  })
  return {
    context,
    loaders: {
      loadProducts: () => loadProducts(ledgerApi, catalogue),
      loadBrickSpecs: bricks.loadBrickSpecs,
      loadCustomers: customers.loadCustomers,
      loadOrders: records.loadOrders,
      loadDashboard: dashboard.loadDashboard,
    },
    hooks: { resetOrderForm: entry.resetOrderForm },
    // the date picker first, then the customer dialog
    overlays: [
      { isOpen: () => history.state.datePickerOpen, close: () => { history.state.datePickerOpen = false } },
      { isOpen: () => customers.state.dialogOpen, close: () => { customers.state.dialogOpen = false } },
    ],
  }
}

export const useSalesContext = () => useFeatureContext('sales')

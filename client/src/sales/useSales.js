// Composes the sales screens' state for App: catalogue, brick price ranges,
// customers, sales records, order entry, price suggestion and dashboard.
import { computed, getCurrentInstance, inject, provide, reactive } from 'vue'
import { createCatalogue, loadProducts as loadCatalogue } from './catalogue.js'
import { createBrickSpecSaveAction, useBrickSpecs } from './brickSpecs.js'
import { useCustomers, searchCustomers } from './customers.js'
import { useSalesRecords, createHistoryFilter, filterRows, historySummary, toDateKey } from './salesRecords.js'
import { useRecommendation } from './priceSuggestion.js'
import { useOrderEntry } from './orderEntry.js'
import { dashboardCards, useDashboard } from './dashboard.js'

export const SALES_KEY = Symbol('quillory-sales')

// Deps: ledgerApi, notify, requestAutoBackup, currentSaleTime, formatMoney,
// setDataSource(value), showHistory() (the saved order's switch to the list),
// navigate(id), readOrder (optional reading rule of order answers).
export function useSales(deps) {
  const { ledgerApi, notify, currentSaleTime, formatMoney } = deps
  const requestAutoBackup = () => deps.requestAutoBackup?.()
  const setDataSource = (value) => deps.setDataSource?.(value)
  const catalogue = reactive(createCatalogue())

  const bricks = useBrickSpecs(ledgerApi)
  const saveBrickSpecSettings = createBrickSpecSaveAction(bricks, { notify, requestAutoBackup })

  const recommendation = useRecommendation(ledgerApi)
  let entry = null
  const customers = useCustomers({
    ledgerApi,
    notify,
    requestAutoBackup,
    salesRows: () => records.state.salesRows,
    chosenCustomer: {
      get: () => entry.state.form.customerId,
      set: (id) => {
        entry.state.form.customerId = id
      },
    },
    onApiData: () => setDataSource('api'),
  })
  const records = useSalesRecords(ledgerApi, {
    customers: () => customers.state.customers,
    catalogue: () => catalogue,
    onApplied: () => setDataSource('api'),
    readOrder: deps.readOrder,
  })
  entry = useOrderEntry({
    ledgerApi,
    notify,
    requestAutoBackup,
    currentSaleTime,
    catalogue,
    brickSpecs: () => bricks.state.brickSpecs,
    customers: () => customers.state.customers,
    salesRecords: records,
    recommendation,
    readOrder: deps.readOrder,
    onApiData: () => setDataSource('api'),
    onSaved: () => deps.showHistory?.(),
  })
  const dashboard = useDashboard(ledgerApi)

  const history = reactive({ filter: createHistoryFilter(), datePickerOpen: false, datePickerTarget: 'from', datePickerValue: '' })
  const filteredRows = computed(() =>
    filterRows(records.state.salesRows, history.filter, customers.state.customers, catalogue),
  )
  const summary = computed(() => historySummary(filteredRows.value, catalogue))
  const shownCustomers = computed(() => searchCustomers(customers.state.customers, customers.state.customerSearch))
  const cards = computed(() =>
    dashboardCards({
      summary: dashboard.state.dashboardSummary,
      rows: records.state.salesRows,
      customers: customers.state.customers,
      today: currentSaleTime().slice(0, 10),
      formatMoney,
    }),
  )

  function resetHistoryFilter() {
    history.filter = createHistoryFilter()
  }
  function openDatePicker(target) {
    history.datePickerTarget = target === 'to' ? 'to' : 'from'
    history.datePickerValue = toDateKey(history.datePickerTarget === 'to' ? history.filter.dateTo : history.filter.dateFrom)
    history.datePickerOpen = true
  }
  function applyDatePicker() {
    const key = toDateKey(history.datePickerValue)
    if (history.datePickerTarget === 'to') history.filter.dateTo = key
    else history.filter.dateFrom = key
    history.datePickerOpen = false
  }
  function clearDateBound(target) {
    if (target === 'to') history.filter.dateTo = ''
    else history.filter.dateFrom = ''
  }

  const sales = {
    formatMoney,
    navigate: (id) => deps.navigate?.(id),
    catalogue,
    bricks,
    saveBrickSpecSettings,
    customers,
    shownCustomers,
    records,
    history,
    filteredRows,
    summary,
    resetHistoryFilter,
    openDatePicker,
    applyDatePicker,
    clearDateBound,
    entry,
    recommendation,
    dashboard,
    cards,
    // loaders, for start-up, refreshes and the restore
    loadProducts: () => loadCatalogue(ledgerApi, catalogue),
    loadBrickSpecs: bricks.loadBrickSpecs,
    loadCustomers: customers.loadCustomers,
    loadOrders: records.loadOrders,
    loadDashboard: dashboard.loadDashboard,
    resetOrderForm: entry.resetOrderForm,
  }
  if (getCurrentInstance()) provide(SALES_KEY, sales)
  return sales
}

export function useSalesContext() {
  return inject(SALES_KEY)
}

// The history view's filter, its rows and summary, and the date picker.
import { computed, reactive } from 'vue'
import { createHistoryFilter, filterRows, historySummary, toDateKey } from './salesRecords.js'

// Deps: rows(), customers(), catalogue (array).
export function useHistory({ rows, customers, catalogue }) {
  const state = reactive({ filter: createHistoryFilter(), datePickerOpen: false, datePickerTarget: 'from', datePickerValue: '' })
  const filteredRows = computed(() => filterRows(rows(), state.filter, customers(), catalogue))
  const summary = computed(() => historySummary(filteredRows.value, catalogue))

  function resetHistoryFilter() {
    state.filter = createHistoryFilter()
  }
  function openDatePicker(target) {
    state.datePickerTarget = target === 'to' ? 'to' : 'from'
    state.datePickerValue = toDateKey(state.datePickerTarget === 'to' ? state.filter.dateTo : state.filter.dateFrom)
    state.datePickerOpen = true
  }
  function applyDatePicker() {
    const key = toDateKey(state.datePickerValue)
    if (state.datePickerTarget === 'to') state.filter.dateTo = key
    else state.filter.dateFrom = key
    state.datePickerOpen = false
  }
  function clearDateBound(target) {
    if (target === 'to') state.filter.dateTo = ''
    else state.filter.dateFrom = ''
  }

  return reactive({ state, filteredRows, summary, resetHistoryFilter, openDatePicker, applyDatePicker, clearDateBound })
}

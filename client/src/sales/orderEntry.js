// The order entry form: its state, change handling and the save.
import { computed, reactive, watch } from 'vue'
import { deriveOrderForm, createOrderForm, findBrickPrice } from './orderForm.js'
import { buildOrderPayload, checkOrder, mixedLineFromForm } from './orderPayload.js'
import { completeCustomer } from './salesRecords.js'
import { readOrder } from '../ledger/records.js'
import { buildRecommendationQuery, localSuggestion, suggestionNotice } from './priceSuggestion.js'
import { isEmptyValue } from './numbers.js'

const WATCHED = ['productId', 'mode', 'customerId', 'quantity', 'vehicle']

// The form, its mixed lines and the saving flag; made before the stores
// that set the chosen customer (the customer dialog).
export function createOrderEntryState(saleTime) {
  return reactive({ form: createOrderForm(saleTime), mixedLines: [], saving: false })
}

// Deps: state (createOrderEntryState), ledgerApi, notify, requestAutoBackup,
// currentSaleTime, catalogue (array), brickSpecs(), customers(), salesRecords
// (store), suggestion (store), onApiData(), onSaved().
export function useOrderEntry(deps) {
  const { ledgerApi, notify, requestAutoBackup, currentSaleTime, catalogue, brickSpecs, customers } = deps
  const { salesRecords, suggestion: recommendation } = deps
  const onApiData = deps.onApiData ?? (() => {})
  const onSaved = deps.onSaved ?? (() => {})

  const state = deps.state ?? createOrderEntryState(currentSaleTime())

  const derived = computed(() =>
    deriveOrderForm(state.form, { catalogue, mixedLines: state.mixedLines, brickSpecs: brickSpecs() }),
  )

  const localFallback = computed(() =>
    localSuggestion({ form: state.form, derived: derived.value, customers: customers(), rows: salesRecords.state.salesRows }),
  )
  const shownSuggestion = computed(() => recommendation.state.serviceSuggestion ?? localFallback.value)

  function loadRecommendation() {
    const query = buildRecommendationQuery(state.form, derived.value)
    return recommendation.load(query, derived.value.product?.name)
  }

  function resetOrderForm() {
    state.form = createOrderForm(currentSaleTime())
    state.mixedLines = []
  }

  function clearLineValues() {
    Object.assign(state.form, { quantity: '', tareWeightTon: '', grossWeightTon: '', dealPrice: '', freight: '' })
    recommendation.drop()
  }

  const reactions = {
    productId() {
      if (isEmptyValue(state.form.productId)) {
        state.form.mode = ''
        state.form.vehicle = ''
      } else {
        const offered = derived.value.offeredModes
        if (!offered.some((m) => m.value === state.form.mode)) state.form.mode = offered[0]?.value ?? ''
      }
      clearLineValues()
    },
    mode() {
      clearLineValues()
    },
    customerId() {
      clearLineValues()
      state.mixedLines = []
    },
    quantity() {
      const price = findBrickPrice(derived.value.product, state.form.quantity, brickSpecs())
      if (price !== null) state.form.dealPrice = price
    },
    vehicle() {},
  }

  watch(
    () => WATCHED.map((key) => state.form[key]),
    (now, before) => {
      WATCHED.forEach((key, i) => {
        if (Object.is(now[i], before[i])) return
        reactions[key]()
        loadRecommendation()
      })
    },
  )

  function addMixedLine() {
    if (isEmptyValue(state.form.productId) || isEmptyValue(state.form.mode)) return
    const { line, error } = mixedLineFromForm(state.form, derived.value)
    if (error) {
      notify(error, 'error')
      return
    }
    state.mixedLines.push(line)
    Object.assign(state.form, { quantity: '', tareWeightTon: '', grossWeightTon: '', dealPrice: '', freight: '' })
    notify('已加入订单明细，可继续添加其他商品')
  }

  function removeMixedLine(index) {
    state.mixedLines.splice(index, 1)
  }

  function applySuggestion() {
    const suggestion = shownSuggestion.value
    if (!suggestion) return
    state.form.dealPrice = suggestion.dealPrice
    const tareTaken = derived.value.weighed && suggestion.tareWeightTon !== null && suggestion.tareWeightTon !== undefined
    if (tareTaken) state.form.tareWeightTon = suggestion.tareWeightTon
    if (suggestion.vehicle) state.form.vehicle = suggestion.vehicle === '小车' ? 'small' : 'large'
    notify(suggestionNotice(suggestion, tareTaken))
  }

  async function saveOrder() {
    if (state.saving) return
    const check = checkOrder(state.form, derived.value, state.mixedLines)
    if (check.error) {
      notify(check.error, 'error')
      return
    }
    state.saving = true
    const payload = buildOrderPayload({
      form: state.form,
      derived: derived.value,
      mixedLines: state.mixedLines,
      suggestionShown: Boolean(shownSuggestion.value),
    })
    const sentUnits = [...state.mixedLines.map((l) => l.quantityUnit), derived.value.quantityUnitForLine]
    let answer
    try {
      answer = await ledgerApi.createOrder(payload)
    } catch (error) {
      notify(error?.message || '销售记录保存失败，未写入本地数据', 'error')
      return
    } finally {
      state.saving = false
    }
    // the order is stored from here on, so nothing below may report a failure
    requestAutoBackup()
    const order = readOrder(answer)
    if (isEmptyValue(order.customer_id)) order.customer_id = payload.customer_id
    completeCustomer(order, customers())
    // the sent items carry no unit; the rows need it to show the quantity
    const savedLines = order.items.length > 0 ? order.items : payload.items.map((item, i) => ({ ...item, quantity_unit: sentUnits[i] }))
    if (!isEmptyValue(order.id) && savedLines.length > 0) salesRecords.putOnTop(order, savedLines)
    onApiData()
    notify('销售记录已保存')
    state.mixedLines = []
    onSaved()
  }

  return reactive({
    state,
    derived,
    shownSuggestion,
    resetOrderForm,
    clearLineValues,
    addMixedLine,
    removeMixedLine,
    applySuggestion,
    saveOrder,
    loadRecommendation,
  })
}

// The price of an earlier comparable sale: the service's answer when it has
// one, else the newest matching row among the loaded sales records.
import { reactive } from 'vue'
import { isEmptyValue, readNumber, sameId } from './numbers.js'
import { readWeights } from '../ledger/records.js'
import { recommendationOf } from '../ledger/answers.js'

const UNIT_OF_QUANTITY_UNIT = { m3: '方', vehicle: '车', piece: '块', bag: '袋' }

export function buildRecommendationQuery(form, derived) {
  if (isEmptyValue(form.productId) || isEmptyValue(form.customerId)) return null
  const productId = Number(form.productId)
  const customerId = Number(form.customerId)
  if (!Number.isInteger(productId) || !Number.isInteger(customerId)) return null
  const query = {
    product_id: productId,
    customer_id: customerId,
    sale_mode: derived.saleModeForLine,
    vehicle_type: derived.vehicleMode ? form.vehicle || '' : '-',
    quantity_unit: derived.quantityUnitForLine,
  }
  const quantity = derived.weighed ? derived.effectiveQuantity : readNumber(form.quantity)
  if (Number.isFinite(quantity) && quantity > 0) query.quantity = quantity
  return query
}

export function suggestionFromRecommendation(rec, productName) {
  const vehicle = rec.vehicle_type === 'small' ? '小车' : rec.vehicle_type === 'large' ? '大车' : ''
  const tare = readWeights(rec).tare
  return {
    customerName: rec.source_customer_name || '历史客户',
    productName,
    vehicle,
    dealPrice: rec.unit_price,
    tareWeightTon: tare ?? null,
    unit: UNIT_OF_QUANTITY_UNIT[rec.quantity_unit] ?? '吨',
    reason: rec.match_scope === 'customer_exact' ? '同客户 · 同产品 · 同规格' : '同产品 · 同规格历史成交',
  }
}

function suggestionFromRow(row, reason) {
  return {
    customerName: row.customerName,
    productName: row.productName,
    vehicle: row.vehicle,
    dealPrice: row.dealPrice,
    tareWeightTon: row.tareWeightTon ?? null,
    unit: row.unit,
    reason,
  }
}

export function localSuggestion({ form, derived, customers, rows }) {
  if (isEmptyValue(form.customerId) || isEmptyValue(form.productId) || isEmptyValue(form.mode)) return null
  const customer = customers.find((c) => sameId(c.id, form.customerId))
  const productName = derived.product?.name
  const candidates = rows
    .map((row, index) => ({ row, index }))
    .filter(({ row }) => row.productName === productName && (!customer || row.customerName === customer.name))
    .sort((a, b) => (a.row.soldAt < b.row.soldAt ? 1 : a.row.soldAt > b.row.soldAt ? -1 : a.index - b.index))
    .map(({ row }) => row)
  if (candidates.length === 0) return null
  const wantedVehicle = form.vehicle === 'small' ? '小车' : '大车'
  const close = candidates.find(
    (row) => row.modeTitle === derived.currentMode?.title && (!derived.vehicleMode || row.vehicle === wantedVehicle),
  )
  if (close) return suggestionFromRow(close, '同客户 · 同产品 · 同规格')
  return suggestionFromRow(candidates[0], '同客户 · 同产品历史成交')
}

// The service's suggestion: each call supersedes every earlier one, also
// when it sends nothing, so a late answer for an old form never shows.
export function usePriceSuggestion(ledgerApi) {
  const state = reactive({ serviceSuggestion: null })
  let calls = 0

  async function load(query, productName) {
    const mine = ++calls
    state.serviceSuggestion = null
    if (!query) return
    try {
      const rec = recommendationOf(await ledgerApi.recommendation(query))
      if (mine !== calls || !rec) return
      state.serviceSuggestion = suggestionFromRecommendation(rec, productName)
    } catch {
      // a failed suggestion is not an error for the user
    }
  }

  function drop() {
    state.serviceSuggestion = null
  }

  return reactive({ state, load, drop })
}

export function suggestionNotice(suggestion, tareTaken) {
  return `已带入 ${suggestion.customerName} 的历史成交价${tareTaken ? '、皮重' : ''}`
}

// The working copy of one order in the edit dialog, its checks and the
// update it sends. The whole order goes back; the service recomputes amounts.
import { modesOfGroup } from '../sales/catalogue.js'
import { matchBrickRow } from '../sales/brickSpecs.js'
import { readWeights } from '../ledger/records.js'
import { isBadNumber } from '../forms/typedNumber.js'
import {
  effectiveQuantityOfLine, fieldNumber, isBrickLine, isWeighedLine, modesOfLine, netWeightOfLine, productOfLine,
} from './lineRules.js'

export const EDIT_INCOMPLETE_MESSAGE = '请完善客户、商品、数量和成交价'
const KEPT_MEASURES = ['volume_m3', 'weight_ton', 'bag_weight_kg']
const given = (v) => v !== undefined && v !== null

// The item's own id is dropped: the service receives the lines afresh.
export function toEditItem(item = {}) {
  const line = {
    product_id: Number(item.product_id),
    sale_mode: item.sale_mode || 'ton',
    quantity: given(item.quantity) ? item.quantity : '',
    vehicle_type: item.vehicle_type || null,
    unit_price: given(item.unit_price) ? item.unit_price : '',
    freight_amount: given(item.freight_amount) ? item.freight_amount : 0,
  }
  const weights = readWeights(item)
  if (weights.tare !== undefined) line.tare_weight_ton = weights.tare
  if (weights.gross !== undefined) line.gross_weight_ton = weights.gross
  for (const key of KEPT_MEASURES) if (item[key] !== undefined) line[key] = item[key]
  return line
}

// From an order already read by the order reading rule.
export function editDraftOf(order) {
  return {
    id: order.id,
    customer_id: order.customer_id,
    sold_at: typeof order.sold_at === 'string' ? order.sold_at.slice(0, 16) : '',
    notes: given(order.notes) ? order.notes : '',
    status: order.status || 'confirmed',
    payment_status: order.payment_status || order.paymentStatus || 'paid',
    items: (Array.isArray(order.items) ? order.items : []).map(toEditItem),
  }
}

export function newEditItem(catalogue = []) {
  const product = catalogue[0]
  if (!product) return toEditItem({})
  return toEditItem({ product_id: product.id, sale_mode: modesOfGroup(product.group)[0]?.value })
}

export function clearEditLine(line) {
  line.vehicle_type = null
  line.quantity = ''
  line.unit_price = ''
  line.freight_amount = 0
  for (const key of ['tare_weight_ton', 'gross_weight_ton', ...KEPT_MEASURES]) delete line[key]
  return line
}

export function applyProductChange(line, catalogue = []) {
  const modes = modesOfLine(line, catalogue)
  if (!modes.some((m) => m.value === line.sale_mode)) line.sale_mode = modes[0]?.value ?? ''
  return clearEditLine(line)
}

// Sets the price of the first brick range holding the quantity; the price stays otherwise.
export function applyBrickPrice(line, catalogue = [], brickSpecs = []) {
  if (!isBrickLine(line, catalogue)) return line
  const n = fieldNumber(line.quantity)
  const q = Number.isNaN(n) ? 0 : n
  if (q === 0) return line
  const row = matchBrickRow(brickSpecs, productOfLine(line, catalogue).code, q)
  if (row) line.unit_price = Number(row.unit_price)
  return line
}

export function isInvalidEditLine(line, catalogue = []) {
  const product = fieldNumber(line.product_id)
  if (Number.isNaN(product) || product === 0) return true
  if (!(effectiveQuantityOfLine(line, catalogue) > 0)) return true
  const price = fieldNumber(line.unit_price)
  if (Number.isNaN(price) || price < 0) return true
  // a mistyped freight is refused, not sent as 0
  if (isBadNumber(line.freight_amount)) return true
  if (isWeighedLine(line, catalogue)) {
    const tare = fieldNumber(line.tare_weight_ton)
    if (!(tare >= 0) || Number.isNaN(fieldNumber(line.gross_weight_ton))) return true
    if (!(netWeightOfLine(line) > 0)) return true
  }
  return false
}

export function checkEditDraft(draft, catalogue = []) {
  const items = draft?.items ?? []
  if (!given(draft?.customer_id) || draft.customer_id === '' || items.length === 0) return EDIT_INCOMPLETE_MESSAGE
  if (items.some((line) => isInvalidEditLine(line, catalogue))) return EDIT_INCOMPLETE_MESSAGE
  return ''
}

function toUpdateItem(line, catalogue) {
  const freight = fieldNumber(line.freight_amount)
  const item = {
    product_id: Number(line.product_id),
    sale_mode: line.sale_mode,
    quantity: effectiveQuantityOfLine(line, catalogue),
    vehicle_type: line.vehicle_type || null,
    unit_price: fieldNumber(line.unit_price),
    freight_amount: Number.isNaN(freight) ? 0 : freight,
  }
  for (const key of ['tare_weight_ton', 'gross_weight_ton']) {
    if (given(line[key]) && line[key] !== '') item[key] = Number(line[key])
  }
  for (const key of KEPT_MEASURES) if (line[key] !== undefined) item[key] = line[key]
  return item
}

export function buildUpdatePayload(draft, catalogue = []) {
  const payload = { customer_id: Number(draft.customer_id) }
  if (draft.sold_at) payload.sold_at = draft.sold_at
  payload.notes = draft.notes ? draft.notes : null
  payload.status = draft.status
  payload.payment_status = draft.payment_status || 'paid'
  payload.items = draft.items.map((line) => toUpdateItem(line, catalogue))
  return payload
}

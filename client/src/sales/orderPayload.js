// What saveOrder checks and sends: the service computes every amount, so
// only the product, mode, quantity, vehicle, price, freight and weighings go.
import { isEmptyValue, readNumber, readNumberOr0 } from './numbers.js'

export const WEIGHING_MESSAGE = '请填写有效的皮重和毛重，且毛重必须大于皮重'
export const INCOMPLETE_MESSAGE = '请完善客户、数量和成交价'
export const ADD_LINE_MESSAGE = '请先填写当前商品的数量和成交价'

export function toOrderItem(line) {
  const item = {
    product_id: Number(line.productId),
    sale_mode: line.saleMode,
    quantity: Number(line.quantity),
    vehicle_type: line.vehicle === 'large' || line.vehicle === 'small' ? line.vehicle : null,
    unit_price: Number(line.dealPrice),
    freight_amount: readNumberOr0(line.freight),
  }
  if (line.grossWeightTon !== null && line.grossWeightTon !== undefined) {
    item.tare_weight_ton = readNumberOr0(line.tareWeightTon)
    item.gross_weight_ton = readNumber(line.grossWeightTon)
  }
  if (line.quantityUnit === 'm3') item.volume_m3 = item.quantity
  if (line.quantityUnit === 'ton') item.weight_ton = item.quantity
  if (line.quantityUnit === 'bag') item.bag_weight_kg = 50
  return item
}

// The current line's quantity and price and whether it can be sent.
export function currentLineValues(form, derived) {
  const q = derived.weighed ? derived.effectiveQuantity : readNumber(form.quantity)
  const p = readNumber(form.dealPrice)
  const valid = Number.isFinite(q) && q > 0 && Number.isFinite(p) && p >= 0
  return { q, p, valid }
}

// The current line as a line record (the shape of a mixed line).
export function currentLine(form, derived, q, p) {
  return {
    productId: Number(form.productId),
    saleMode: derived.saleModeForLine,
    quantityUnit: derived.quantityUnitForLine,
    vehicle: derived.vehicleMode ? form.vehicle : null,
    quantity: q,
    convertedTons: derived.lineTons,
    dealPrice: p,
    freight: readNumberOr0(form.freight),
    tareWeightTon: derived.weighed ? readNumber(form.tareWeightTon) : null,
    grossWeightTon: derived.weighed ? readNumber(form.grossWeightTon) : null,
  }
}

// The line to append to the mixed lines, or the message why it cannot be.
export function mixedLineFromForm(form, derived) {
  const { q, p } = currentLineValues(form, derived)
  if (derived.badNumbers.length > 0) return { error: ADD_LINE_MESSAGE }
  if (!(Number.isFinite(q) && q > 0) || !(Number.isFinite(p) && p >= 0) || (derived.weighed && !(derived.netWeight > 0))) {
    return { error: ADD_LINE_MESSAGE }
  }
  return { line: currentLine(form, derived, q, p) }
}

// saveOrder's checks in their order; answers { error } or the line values.
// A line with a mistyped number is refused, never left out silently: the
// clerk meant a value there.
export function checkOrder(form, derived, mixedLines) {
  const values = currentLineValues(form, derived)
  if (derived.weighed) {
    const typed = [form.tareWeightTon, form.grossWeightTon, form.dealPrice, form.freight].some((v) => !isEmptyValue(v))
    const tare = readNumber(form.tareWeightTon)
    const gross = readNumber(form.grossWeightTon)
    if (typed && (!Number.isFinite(tare) || tare < 0 || !Number.isFinite(gross) || !(derived.netWeight > 0))) {
      return { error: WEIGHING_MESSAGE }
    }
  }
  const incomplete = !values.valid && mixedLines.length === 0
  if (isEmptyValue(form.customerId) || isEmptyValue(form.productId) || derived.badNumbers.length > 0 || incomplete) {
    return { error: INCOMPLETE_MESSAGE }
  }
  return values
}

export function buildOrderPayload({ form, derived, mixedLines, suggestionShown }) {
  const { q, p, valid } = currentLineValues(form, derived)
  const items = mixedLines.map(toOrderItem)
  if (valid) items.push(toOrderItem(currentLine(form, derived, q, p)))
  return {
    customer_id: Number(form.customerId),
    items,
    notes: form.note ?? '',
    sold_at: form.soldAt,
    payment_status: form.paymentStatus || 'paid',
    price_source: suggestionShown ? 'recommendation' : 'manual',
  }
}

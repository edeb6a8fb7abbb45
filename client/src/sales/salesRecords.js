// Sales record rows: one flat row per order item, with their filters and sums.
import { markRaw, reactive } from 'vue'
import { GROUP_AGGREGATE, GROUP_BRICK, GROUP_CEMENT, findProduct, modeTitleOf, unitLabelOf, vehicleLabelOf } from './catalogue.js'
import { isEmptyValue, readNumberOr0, sameId } from './numbers.js'
import { readOrder, readWeights } from '../ledger/records.js'
import { ordersOf } from '../ledger/answers.js'
import { toDateKey } from '../forms/dateText.js'

export { toDateKey }

const given = (v) => v !== null && v !== undefined
const firstGiven = (...values) => values.find(given)

const firstFilled = (...values) => values.find((v) => given(v) && v !== '')

export function normaliseOrder(answer, customers = []) {
  return completeCustomer(readOrder(answer), customers)
}

// Fills the customer's name and phone from the customer list where the answer lacks them.
export function completeCustomer(order, customers = []) {
  const customerId = firstFilled(order.customer_id, order.customerId)
  const customer = isEmptyValue(customerId) ? null : customers.find((c) => sameId(c.id, customerId))
  order.customer_name = firstFilled(order.customer_name, order.customerName, customer?.name) ?? '未命名客户'
  order.customer_phone = firstFilled(order.customer_phone, order.customerPhone, customer?.phone) ?? ''
  return order
}

function convertedTonsOf(item) {
  for (const value of [item.stat_ton, item.weight_ton]) {
    if (given(value) && value !== '' && Number(value) !== 0) return value
  }
  return 0
}

export function toSalesRecordRows(order, item, catalogue = []) {
  const productId = firstGiven(item.product_id, item.productId) ?? ''
  const product = findProduct(catalogue, productId)
  const orderNo = firstGiven(order.order_no, order.id)
  return {
    id: orderNo,
    orderId: order.id,
    orderNo,
    customerId: firstGiven(order.customer_id, order.customerId) ?? '',
    productId,
    customerName: order.customer_name,
    productName: firstGiven(item.product_name, item.productName, product?.name) ?? '',
    modeTitle: modeTitleOf(item, catalogue),
    vehicle: vehicleLabelOf(item.vehicle_type),
    quantity: item.quantity,
    unit: unitLabelOf(item.quantity_unit),
    convertedTons: convertedTonsOf(item),
    showConvertedTons:
      (item.category === 'aggregate' || product?.group === GROUP_AGGREGATE) && item.quantity_unit !== 'ton',
    dealPrice: item.unit_price,
    paymentStatus: firstGiven(order.payment_status, order.paymentStatus) ?? 'paid',
    tareWeightTon: readWeights(item).tare,
    total: item.line_amount,
    soldAt: typeof order.sold_at === 'string' ? order.sold_at.replace('T', ' ') : '',
  }
}

export function rowsOfOrders(orders, catalogue) {
  return orders.flatMap((order) => order.items.map((item) => toSalesRecordRows(order, item, catalogue)))
}

const WEEKDAYS = ['日', '一', '二', '三', '四', '五', '六']

export function formatDateLabel(value) {
  const key = toDateKey(value)
  if (!key) return ''
  const [y, m, d] = key.split('-').map(Number)
  const weekday = new Date(Date.UTC(y, m - 1, d)).getUTCDay()
  return `${y}年${m}月${d}日 星期${WEEKDAYS[weekday]}`
}

export function createHistoryFilter() {
  return { customerFilter: '', productFilter: '', paymentFilter: '', dateFrom: '', dateTo: '' }
}

function matchesRef(filterId, rowId, rowName, list) {
  if (isEmptyValue(filterId)) return true
  if (!isEmptyValue(rowId)) return sameId(rowId, filterId)
  const named = list.find((x) => sameId(x.id, filterId))
  return rowName === (named?.name ?? '')
}

export function filterRows(rows, filter, customers = [], catalogue = []) {
  const from = toDateKey(filter.dateFrom)
  const to = toDateKey(filter.dateTo)
  return rows.filter((row) => {
    if (!matchesRef(filter.customerFilter, row.customerId, row.customerName, customers)) return false
    if (!matchesRef(filter.productFilter, row.productId, row.productName, catalogue)) return false
    const key = toDateKey(row.soldAt)
    if (from && !(key && key >= from)) return false
    if (to && !(key && key <= to)) return false
    if (!isEmptyValue(filter.paymentFilter) && row.paymentStatus !== filter.paymentFilter) return false
    return true
  })
}

function productOfRow(row, catalogue) {
  return catalogue.find((p) => p.name === row.productName || sameId(p.id, row.productId))
}

export function rowTons(row, catalogue = []) {
  const converted = isEmptyValue(row.convertedTons) ? 0 : readNumberOr0(row.convertedTons)
  if (converted > 0) return converted
  const q = readNumberOr0(row.quantity)
  const product = productOfRow(row, catalogue)
  if (!product || q === 0) return 0
  if (product.group === GROUP_AGGREGATE) {
    if (row.unit === '吨') return q
    if (row.unit === '方') return q * 1.5
    if (row.unit === '车') return q * (row.vehicle === '小车' ? 3 : 8) * 1.5
    return 0
  }
  if (product.group === GROUP_CEMENT) {
    if (row.unit === '吨') return q
    if (row.unit === '袋') return q * 0.05
  }
  return 0
}

export function historySummary(rows, catalogue = []) {
  let totalAmount = 0
  const entries = new Map()
  for (const row of rows) {
    totalAmount += readNumberOr0(row.total)
    const product = productOfRow(row, catalogue)
    const key = row.productName || product?.name || '未命名商品'
    const rowGroup = product?.group ?? (row.unit === '块' ? GROUP_BRICK : '其他')
    if (!entries.has(key)) entries.set(key, { productName: key, group: rowGroup, tons: 0, pieces: 0 })
    const entry = entries.get(key)
    if (rowGroup === GROUP_BRICK || row.unit === '块') entry.pieces += readNumberOr0(row.quantity)
    else entry.tons += rowTons(row, catalogue)
  }
  return { totalAmount, products: [...entries.values()] }
}

export function summaryEntryText(entry) {
  return entry.group === GROUP_BRICK ? `${Math.round(entry.pieces)}块` : `${entry.tons.toFixed(2)}吨`
}

// A key for each row that stays with it when rows come or go around it:
// the order's id and the row's place among that order's rows.
export function rowKeys(rows) {
  const seen = new Map()
  return rows.map((row) => {
    const n = seen.get(row.orderId) ?? 0
    seen.set(row.orderId, n + 1)
    return `${row.orderId}-${n}`
  })
}

const sameRow = (a, b) => {
  for (const key in a) if (!Object.is(a[key], b[key])) return false
  return true
}

// The new rows, each replaced by the held row of the same key where the two
// are equal, so that a screen draws again only the rows that changed. Rows
// are records that are replaced, never changed: they carry no reactivity.
export function keepUnchangedRows(next, held) {
  const heldByKey = new Map()
  rowKeys(held).forEach((key, i) => heldByKey.set(key, held[i]))
  const keys = rowKeys(next)
  return next.map((row, i) => {
    const old = heldByKey.get(keys[i])
    return old && sameRow(row, old) ? old : markRaw(row)
  })
}

// The sales list with its sequence: the latest started load wins, and a
// saved order's rows on top outrank every load started before them.
export function useSalesRecords(ledgerApi, { customers, catalogue, onApplied = () => {} }) {
  const state = reactive({ salesRows: [] })
  let sequence = 0

  async function loadOrders() {
    const mine = ++sequence
    const answer = await ledgerApi.orders({ page_size: 100, include_items: true })
    const orders = ordersOf(answer).map((o) => normaliseOrder(o, customers()))
    if (mine !== sequence) return
    state.salesRows = keepUnchangedRows(rowsOfOrders(orders, catalogue()), state.salesRows)
    onApplied()
  }

  function putOnTop(order, lines) {
    sequence += 1
    const fresh = lines.map((item) => markRaw(toSalesRecordRows(order, item, catalogue())))
    state.salesRows = [...fresh, ...state.salesRows.filter((row) => !sameId(row.orderId, order.id))]
  }

  return reactive({ state, loadOrders, putOnTop })
}

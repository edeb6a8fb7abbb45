// Sales record rows: one flat row per order item, with their filters and sums.
import { reactive } from 'vue'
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
    state.salesRows = rowsOfOrders(orders, catalogue())
    onApplied()
  }

  function putOnTop(order, lines) {
    sequence += 1
    const fresh = lines.map((item) => toSalesRecordRows(order, item, catalogue()))
    state.salesRows = [...fresh, ...state.salesRows.filter((row) => !sameId(row.orderId, order.id))]
  }

  return reactive({ state, loadOrders, putOnTop })
}

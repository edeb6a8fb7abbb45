// How each cell of the backup workbook is made from a ledger value: the
// three conversions (text, number, time text) and the label tables. The
// orders' rows are made from the bundle's bytes (order-rows.js), which keep
// to these rules and fall back on them for any value they do not read
// themselves.

export const SALE_MODE_LABELS = {
  ton: '按吨销售',
  ton_plus_freight: '按吨过磅加运费',
  volume_with_freight: '按方销售含运费',
  vehicle_with_freight: '按车销售含运费',
  volume_discount_with_freight: '按方优惠含运费',
  vehicle_discount_with_freight: '按车优惠含运费',
  bag: '按袋销售',
  piece: '按块销售',
}
export const WEIGHED_TON_LABEL = '按吨过磅'
export const OTHER_LABEL = '其他'
export const UNIT_LABELS = { ton: '吨', m3: '方', vehicle: '车', bag: '袋', piece: '块' }
export const CATEGORY_LABELS = { aggregate: '砂石类', cement: '水泥', brick: '砖类' }
export const STATUS_LABELS = { confirmed: '已确认', completed: '已完成', cancelled: '已取消', draft: '草稿' }
export const VEHICLE_LABELS = { large: '大车（8方）', small: '小车（3方）' }
export const PAID_LABEL = '已付款'
export const UNPAID_LABEL = '未付款'
export const MENU_LABELS = {
  dashboard: '仪表盘',
  sale: '销售记账',
  history: '销售记录',
  customers: '客户管理',
  settings: '系统配置',
}

export const own = (table, key) => (Object.hasOwn(table, key) ? table[key] : undefined)

// A CR (which every XML reader folds into the LF after it) and the control
// characters XML cannot carry travel in the workbook's own _xHHHH_ escape; a
// literal _xHHHH_ gets its underscore escaped, so every text reads back as sent.
// DEL is allowed in XML and stays itself: spreadsheet programs do not decode
// its escape.
const UNSAFE_TEXT = /[\x00-\x08\x0B-\x1F]|_x[0-9A-Fa-f]{4}_/g

function escapeText(match) {
  if (match.length > 1) return '_x005F' + match
  return '_x' + match.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0') + '_'
}

export function text(value) {
  return value === undefined || value === null ? '' : String(value).replace(UNSAFE_TEXT, escapeText)
}

export function number(value) {
  if (value === undefined || value === null) return null
  const n = Number(value)
  // A non-finite value would be written as a cell Excel refuses to open.
  return Number.isFinite(n) ? n : null
}

export function timeText(value) {
  return text(value).replace('T', ' ').replace(/Z$/, '')
}

export const saleModeLabel = (item) =>
  item.sale_mode === 'ton' && item.category === 'aggregate' ? WEIGHED_TON_LABEL : own(SALE_MODE_LABELS, item.sale_mode) ?? OTHER_LABEL
export const unitLabel = (unit) => own(UNIT_LABELS, unit) ?? ''
export const categoryLabel = (category) => own(CATEGORY_LABELS, category) ?? OTHER_LABEL
export const statusLabel = (status) => own(STATUS_LABELS, status) ?? OTHER_LABEL
export const paymentLabel = (payment) => (payment === 'unpaid' ? UNPAID_LABEL : PAID_LABEL)
export const vehicleLabel = (vehicle) => own(VEHICLE_LABELS, vehicle) ?? ''
export const activeLabel = (active) => (active === true ? '启用' : '停用')

export function beijingTime(value) {
  const date = value === undefined || value === null ? null : new Date(value)
  if (!date || Number.isNaN(date.getTime())) return text(value)
  return date.toLocaleString('zh-CN', { timeZone: 'Asia/Shanghai' })
}

// The cells of the two ledger-sized sheets from one order (a plain object),
// for the rows that order-rows.js cannot make from bytes alone.
export function orderCells(o) {
  return [
    text(o.order_no),
    timeText(o.sold_at),
    text(o.customer_name),
    text(o.customer_phone),
    paymentLabel(o.payment_status),
    statusLabel(o.status),
    number(o.subtotal),
    number(o.freight_total),
    number(o.total_amount),
    text(o.notes),
  ]
}

export function itemCells(o, item) {
  return [
    text(o.order_no),
    timeText(o.sold_at),
    text(o.customer_name),
    text(item.product_name),
    text(item.product_code),
    saleModeLabel(item),
    vehicleLabel(item.vehicle_type),
    number(item.quantity),
    unitLabel(item.quantity_unit),
    number(item.unit_price),
    number(item.freight_amount),
    number(item.line_amount),
    number(item.tare_weight_ton),
    number(item.gross_weight_ton),
    number(item.net_weight_ton),
    number(item.stat_ton),
    paymentLabel(o.payment_status),
  ]
}

// Reading rules for the records the ledger service sends.

const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v)
const present = (v) => v !== undefined && v !== null

// The first key of `keys` on `obj` that is neither missing nor null.
function firstPresent(obj, keys) {
  for (const key of keys) if (obj && present(obj[key])) return obj[key]
  return undefined
}

function firstDefined(...values) {
  for (const v of values) if (present(v)) return v
  return undefined
}

// Ids compare as texts, so "7" and 7 are the same id.
export function sameId(a, b) {
  return present(a) && present(b) && String(a) === String(b)
}

export function readOrder(answer) {
  const order = [answer?.data?.order, answer?.data, answer?.order, answer].find(isPlainObject) || {}
  const side = isPlainObject(answer?.sale) ? answer.sale : null
  const read = { ...order }
  const set = (key, value) => {
    if (value === undefined) delete read[key]
    else read[key] = value
  }
  set('id', firstDefined(firstPresent(order, ['id', 'order_id']), side?.order_id))
  set('order_no', firstDefined(firstPresent(order, ['order_no', 'orderNo']), side?.id))
  set('customer_id', firstPresent(order, ['customer_id', 'customerId']))
  set('customer_name', firstPresent(order, ['customer_name', 'customerName']))
  set('customer_phone', firstPresent(order, ['customer_phone', 'customerPhone']))
  read.payment_status = firstPresent(order, ['payment_status', 'paymentStatus']) ?? 'paid'
  if (Array.isArray(order.items)) read.items = order.items
  else if (Array.isArray(side?.items)) read.items = side.items
  else read.items = []
  return read
}

function tonsValue(value) {
  if (value === '') return undefined
  const n = Number(value)
  return Number.isNaN(n) ? null : n
}

// For tare, gross and net: the tons field when present and not empty (its
// number, or null), else the kilograms over 1000; missing stays missing.
export function readWeights(item) {
  const weights = {}
  for (const part of ['tare', 'gross', 'net']) {
    const tons = item?.[`${part}_weight_ton`]
    const kg = item?.[`${part}_weight_kg`]
    let value
    if (present(tons) && tons !== '') value = tonsValue(tons)
    else if (kg !== undefined) {
      const n = kg === null || kg === '' ? NaN : Number(kg)
      value = Number.isNaN(n) ? null : n / 1000
    }
    if (value !== undefined) weights[part] = value
  }
  return weights
}

export function readOrderItem(item, catalogueName) {
  const read = { ...item }
  const productId = firstPresent(item, ['product_id', 'productId'])
  if (productId !== undefined) read.product_id = productId
  const name = firstPresent(item, ['product_name', 'productName'])
  read.product_name = name !== undefined ? name : catalogueName?.(read) ?? ''
  read.freight_amount = present(item?.freight_amount) ? item.freight_amount : 0
  return read
}

export function readCustomer(customer) {
  const lastSale = customer?.last_sale
    || (typeof customer?.updated_at === 'string' ? customer.updated_at.slice(0, 10) : '')
    || ''
  return { ...customer, last_sale: lastSale }
}

export const PRODUCT_NAME = 'Quillory'

export function readSettings(record = {}) {
  const title = typeof record.app_title === 'string' ? record.app_title.trim() : ''
  let menuIcons = {}
  try {
    const parsed = JSON.parse(record.menu_icons_json)
    if (isPlainObject(parsed)) menuIcons = parsed
  } catch {
    // unreadable menu icons count as none
  }
  const open = record.registration_open
  const limit = parseInt(String(record.registration_limit ?? ''), 10)
  return {
    appTitle: title || PRODUCT_NAME,
    logoDataUrl: typeof record.logo_data_url === 'string' ? record.logo_data_url : '',
    menuIcons,
    registrationOpen: !(open === false || open === 'false'),
    registrationLimit: Number.isInteger(limit) && limit >= 1 ? limit : 5,
  }
}

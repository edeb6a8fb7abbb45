// A small ledger whose every text is one that a spreadsheet round trip has
// got wrong (line ends, control characters, the workbook's own escape
// written as a literal, emoji, white space at the ends, a note near the
// cell limit), with customers that no order names and every menu icon; and
// the ledger as the service answers it, without ids and times of entry.
// The workbooks beside this file were made from it by make-workbooks.mjs.

export const NOTES = [
  '送货\r\n东门',
  '单独的回车\r在中间',
  '响铃\u0007、垂直制表\u000b、换页\u000c、单元分隔\u001f、删除\u007f',
  '制表\t与换行\n',
  `<标记> & "引号" '单引号'`,
  '表情😀👍🏽与生僻字𠀀',
  '  两端有空格  ',
  '甲乙\r'.repeat(10800),
]

// A text that holds the workbook's escape itself, which only a writer that
// escapes its underscore can carry.
export const LITERAL_ESCAPES = '编号_x000D_与_x005F_与_x000d_'

const CUSTOMERS = [
  { name: '张三', phone: '13800000000', address: '东城工地\r\n3 号门', notes: '老客户\u0007' },
  { name: '李四', phone: '', address: '', notes: '' },
  // no order names these two
  { name: '王五', phone: '13900000000', address: '西郊 ', notes: '只买过砖\u000b' },
  { name: '赵六', phone: '', address: '', notes: '表情😀' },
]

const MENU_ICONS = {
  dashboard: 'fa-solid fa-gauge',
  sale: 'fa-solid fa-cart-plus',
  history: 'fa-solid fa-list',
  operations: 'fa-solid fa-clock-rotate-left',
  customers: 'fa-solid fa-users',
  settings: 'fa-solid fa-gear',
}

const BRICK_SPECS = [
  { product_code: 'RED_BRICK', min_quantity: 1, max_quantity: 4999, unit_price: 0.55, active: true },
  { product_code: 'RED_BRICK', min_quantity: 5000, max_quantity: null, unit_price: 0.5, active: true },
  { product_code: 'CEMENT_BRICK', min_quantity: 1, max_quantity: null, unit_price: 1.2, active: false },
]

const LINES = [
  [{ product_id: 1, sale_mode: 'ton', quantity: 2.345, unit_price: 65, freight_amount: 30, tare_weight_ton: 10.1, gross_weight_ton: 12.445 }],
  [{ product_id: 3, sale_mode: 'vehicle_with_freight', vehicle_type: 'large', quantity: 1, unit_price: 300, freight_amount: 50 },
    { product_id: 5, sale_mode: 'bag', quantity: 20, unit_price: 25.37, freight_amount: 0 }],
  [{ product_id: 7, sale_mode: 'piece', quantity: 2000, unit_price: 0.5, freight_amount: 0 }],
  [{ product_id: 2, sale_mode: 'volume_discount_with_freight', quantity: 3.5, unit_price: 80.05, freight_amount: 12.5 }],
  [{ product_id: 6, sale_mode: 'ton', quantity: 1.5, unit_price: 410, freight_amount: 0 }],
  [{ product_id: 4, sale_mode: 'vehicle_discount_with_freight', vehicle_type: 'small', quantity: 2, unit_price: 120, freight_amount: 20 }],
  [{ product_id: 1, sale_mode: 'ton_plus_freight', quantity: 5, unit_price: 60, freight_amount: 40, tare_weight_ton: 9, gross_weight_ton: 14 }],
  [{ product_id: 8, sale_mode: 'piece', quantity: 500, unit_price: 1.2, freight_amount: 0 }],
]
const STATUSES = ['confirmed', 'completed', 'cancelled', 'draft']

// Fills a ledger through the service's Excel restore (the one way to a
// note as long as a cell holds); `call(path, method, body)` answers the
// payload. `literal` adds the order whose note holds a literal escape, and
// puts one in the title.
export async function fillLedger(call, { literal = true } = {}) {
  const key = (c) => `${c.name}\u0000${c.phone}`
  const notes = literal ? [...NOTES, LITERAL_ESCAPES] : NOTES
  const orders = notes.map((note, n) => ({
    order_no: `SO-2024-${String(n + 1).padStart(4, '0')}`,
    customer_key: key(CUSTOMERS[n % 2]),
    status: STATUSES[n % 4],
    payment_status: n % 3 === 0 ? 'unpaid' : 'paid',
    sold_at: `2024-03-${String(n + 1).padStart(2, '0')} 0${n % 10}:1${n % 6}:00`,
    notes: note,
    items: LINES[n % LINES.length],
  }))
  await call('/api/restore/excel', 'POST', {
    customers: CUSTOMERS.map((c) => ({ key: key(c), ...c })),
    orders,
    brick_specs: BRICK_SPECS,
    settings: { app_title: literal ? '建材店_x000D_账本' : '建材店账本', menu_icons_json: JSON.stringify(MENU_ICONS) },
  })
}

const withoutIds = ({ id, order_id, customer_id, created_at, updated_at, ...rest }) => rest

// The ledger as a restore must give it back: every order (voided ones
// too) without what a restore does not keep (ids, times of entry, where a
// price came from), every customer, the brick price rows and the settings
// a workbook carries.
export async function ledgerState(call) {
  const lists = await Promise.all(['', '&status=cancelled'].map((s) => call(`/api/orders?page_size=100&include_items=true${s}`)))
  const orders = lists.flat().map((o) => ({
    order_no: o.order_no, customer: [o.customer_name, o.customer_phone], status: o.status, payment: o.payment_status,
    sold_at: o.sold_at, notes: o.notes, totals: [o.subtotal, o.freight_total, o.total_amount],
    items: o.items.map(withoutIds),
  })).sort((a, b) => a.order_no.localeCompare(b.order_no))
  const customers = (await call('/api/customers?page_size=100'))
    .map(({ name, phone, address, notes }) => ({ name, phone, address, notes }))
    .sort((a, b) => `${a.name}\u0000${a.phone}`.localeCompare(`${b.name}\u0000${b.phone}`))
  const bricks = (await call('/api/brick-specs')).map(withoutIds)
  const settings = await call('/api/settings')
  return { orders, customers, bricks, title: settings.app_title, icons: JSON.parse(settings.menu_icons_json || '{}') }
}

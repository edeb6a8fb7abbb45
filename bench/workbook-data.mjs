// A backup bundle of a shop's ledger, shaped like the ledger service's: each
// order with three lines (weighed sand, bagged cement, bricks by the piece),
// 500 customers, numeric texts, and an SQL dump of the same rows written as
// the service writes it (about 1.8 KB an order, 183 MB at 100,000 orders).
const PRODUCTS = [
  { id: 1, code: 'WASHED_SAND', name: '水洗砂', category: 'aggregate', default_unit: 'ton' },
  { id: 6, code: 'CEMENT_425', name: '水泥425', category: 'cement', default_unit: 'bag' },
  { id: 7, code: 'RED_BRICK', name: '红砖', category: 'brick', default_unit: 'piece' },
]
const CUSTOMERS = 500

const sqlText = (v) => (v === null || v === undefined ? 'NULL' : typeof v === 'number' ? String(v) : `'${String(v).replaceAll("'", "''")}'`)
const insert = (table, row) => `INSERT INTO ${table} (${Object.keys(row).join(', ')}) VALUES (${Object.values(row).map(sqlText).join(', ')});\n`

function order(i) {
  const day = String(1 + (i % 28)).padStart(2, '0')
  const month = String(1 + (Math.floor(i / 28) % 12)).padStart(2, '0')
  const year = 2020 + Math.floor(i / 20000)
  const soldAt = `${year}-${month}-${day}T${String(7 + (i % 12)).padStart(2, '0')}:${String(i % 60).padStart(2, '0')}`
  const tare = 10 + (i % 7) * 0.125
  const gross = tare + 2 + (i % 13) * 0.25
  const net = Math.round((gross - tare) * 1000) / 1000
  const sand = Math.round(net * 65 * 100) / 100
  const bricks = 1000 + (i % 9) * 500
  const lines = [
    { product: PRODUCTS[0], sale_mode: 'ton_plus_freight', quantity: net, quantity_unit: 'ton', unit_price: 65, freight_amount: 50, line_amount: sand + 50, tare, gross, net, stat_ton: net },
    { product: PRODUCTS[1], sale_mode: 'bag', quantity: 20, quantity_unit: 'bag', unit_price: 21, freight_amount: 0, line_amount: 420, stat_ton: 1 },
    { product: PRODUCTS[2], sale_mode: 'piece', quantity: bricks, quantity_unit: 'piece', unit_price: 0.5, freight_amount: 0, line_amount: bricks * 0.5, stat_ton: 0 },
  ]
  const subtotal = lines.reduce((s, l) => s + l.line_amount - l.freight_amount, 0)
  const customer = i % CUSTOMERS
  const record = {
    id: i + 1,
    order_no: `SO${soldAt.slice(0, 10).replaceAll('-', '')}${String(i).padStart(6, '0')}`,
    customer_id: customer + 1,
    customer_name: `客户${customer}`,
    customer_phone: `138${String(customer).padStart(8, '0')}`,
    status: i % 20 === 0 ? 'cancelled' : 'confirmed',
    payment_status: i % 3 === 0 ? 'unpaid' : 'paid',
    price_source: i % 4 === 0 ? 'manual' : 'recommendation',
    sold_at: soldAt,
    notes: i % 5 === 0 ? '送到工地东门，卸货后电话联系' : '',
    subtotal: subtotal.toFixed(2),
    freight_total: '50.00',
    total_amount: (subtotal + 50).toFixed(2),
    created_at: `${soldAt}:00+08:00`,
    updated_at: `${soldAt}:00+08:00`,
  }
  const items = lines.map((l, k) => ({
    id: i * 3 + k + 1,
    order_id: i + 1,
    position: k + 1,
    product_id: l.product.id,
    product_code: l.product.code,
    product_name: l.product.name,
    category: l.product.category,
    sale_mode: l.sale_mode,
    vehicle_type: null,
    quantity: String(l.quantity),
    quantity_unit: l.quantity_unit,
    unit_price: l.unit_price.toFixed(2),
    freight_amount: l.freight_amount.toFixed(2),
    line_amount: l.line_amount.toFixed(2),
    tare_weight_ton: l.tare === undefined ? null : String(l.tare),
    gross_weight_ton: l.gross === undefined ? null : String(l.gross),
    net_weight_ton: l.net === undefined ? null : String(l.net),
    stat_ton: String(l.stat_ton),
  }))
  const log = {
    id: i + 1,
    created_at: record.created_at,
    entity_type: 'order',
    entity_label: record.order_no,
    order_no: record.order_no,
    operator_name: 'owner',
    action: 'create',
    changes: JSON.stringify(items.map((it) => ({ product: it.product_name, quantity: it.quantity }))),
  }
  const sql = insert('orders', record) + items.map((it) => insert('order_items', it)).join('') + insert('operation_logs', log)
  return { record: { ...record, items }, sql }
}

// The bundle's JSON text in two parts: a meta head that names the revision
// and the rest, which stays the same for every revision.
export function bundleParts(orderCount) {
  const orders = []
  const sql = ['-- QUILLORY_SQL_BACKUP\n-- schema_version: 1\n-- revision: bench\n']
  for (let i = 0; i < orderCount; i++) {
    const o = order(i)
    orders.push(o.record)
    sql.push(o.sql)
  }
  const customers = Array.from({ length: CUSTOMERS }, (_, i) => ({
    id: i + 1, name: `客户${i}`, phone: `138${String(i).padStart(8, '0')}`, address: `工地${i}号`, notes: '',
  }))
  const data = {
    orders,
    customers,
    products: PRODUCTS,
    product_specs: [{ product_code: 'WASHED_SAND', label: '大车', quantity_unit: 'vehicle', capacity_m3: 8, conversion_factor: 1.5, active: true }],
    brick_specs: [{ product_code: 'RED_BRICK', min_quantity: 1, max_quantity: null, unit_price: '0.5', active: true }],
    settings: { app_title: '建材账本', logo_data_url: '', menu_icons_json: '{"dashboard":"fa-solid fa-gauge"}' },
  }
  // Text of the rest in pieces, so that no single string nears the engine's limit.
  const rest = [Buffer.from(',"data":' + JSON.stringify(data) + ',"sql":'), Buffer.from(JSON.stringify(sql.join(''))), Buffer.from('}')]
  const head = (revision) =>
    Buffer.from(`{"meta":${JSON.stringify({ revision, file_stem: `ledger-bench-${revision}`, generated_at: '2024-03-05T00:07:09Z', export_scope: 'all' })}`)
  return { head, rest, sqlBytes: rest[1].length, bytes: rest.reduce((n, b) => n + b.length, 0) }
}

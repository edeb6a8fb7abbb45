// A backup bundle of `orderCount` orders with two items each, shaped like the
// ledger service's: numeric texts, weighed sand lines and cement lines.
export function makeBundle(orderCount) {
  const orders = []
  for (let i = 0; i < orderCount; i++) {
    const day = String(1 + (i % 28)).padStart(2, '0')
    const tare = 10 + (i % 7) * 0.125
    const gross = tare + 2 + (i % 13) * 0.25
    const net = Math.round((gross - tare) * 1000) / 1000
    orders.push({
      id: i + 1,
      order_no: `SO2024030${String(i).padStart(6, '0')}`,
      customer_name: `客户${i % 500}`,
      customer_phone: `138${String(i % 100000000).padStart(8, '0')}`,
      status: i % 20 === 0 ? 'cancelled' : 'confirmed',
      payment_status: i % 3 === 0 ? 'unpaid' : 'paid',
      sold_at: `2024-03-${day}T${String(i % 24).padStart(2, '0')}:${String(i % 60).padStart(2, '0')}:00`,
      notes: i % 5 === 0 ? '送到工地东门' : '',
      subtotal: (net * 65 + 20 * 420).toFixed(2),
      freight_total: '50.00',
      total_amount: (net * 65 + 20 * 420 + 50).toFixed(2),
      items: [
        {
          product_id: 1, product_name: '水洗砂', product_code: 'WASHED_SAND', category: 'aggregate',
          sale_mode: 'ton_plus_freight', vehicle_type: null, quantity: String(net), quantity_unit: 'ton',
          unit_price: '65.00', freight_amount: '50.00', line_amount: (net * 65 + 50).toFixed(2),
          tare_weight_ton: String(tare), gross_weight_ton: String(gross), net_weight_ton: String(net),
          stat_ton: String(net),
        },
        {
          product_id: 6, product_name: '水泥425', product_code: 'CEMENT_425', category: 'cement',
          sale_mode: 'bag', vehicle_type: null, quantity: '20', quantity_unit: 'bag',
          unit_price: '420.00', freight_amount: '0', line_amount: '8400.00', stat_ton: '1',
        },
      ],
    })
  }
  const customers = []
  for (let i = 0; i < Math.min(500, orderCount); i++) {
    customers.push({ id: i + 1, name: `客户${i}`, phone: `138${String(i).padStart(8, '0')}`, address: `工地${i}号`, notes: '' })
  }
  return {
    meta: { revision: 'bench', file_stem: 'ledger-bench', generated_at: '2024-03-05T00:07:09Z', export_scope: 'all' },
    data: {
      orders,
      customers,
      products: [
        { id: 1, code: 'WASHED_SAND', name: '水洗砂', category: 'aggregate', default_unit: 'ton' },
        { id: 6, code: 'CEMENT_425', name: '水泥425', category: 'cement', default_unit: 'bag' },
        { id: 7, code: 'RED_BRICK', name: '红砖', category: 'brick', default_unit: 'piece' },
      ],
      product_specs: [{ product_code: 'WASHED_SAND', label: '大车', quantity_unit: 'vehicle', capacity_m3: 8, conversion_factor: 1.5, active: true }],
      brick_specs: [{ product_code: 'RED_BRICK', min_quantity: 1, max_quantity: null, unit_price: '0.5', active: true }],
      settings: { app_title: '建材账本', logo_data_url: '', menu_icons_json: '{"dashboard":"fa-solid fa-gauge"}' },
    },
    sql: '-- QUILLORY_SQL_BACKUP\n',
  }
}

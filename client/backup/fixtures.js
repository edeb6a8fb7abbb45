// A small backup bundle for the writer's tests: each record picks a different
// label, number or time case. Returns a fresh copy on every call.

export const LOGO_PNG =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAIAAAAmkwkpAAAAEElEQVR4nGP4z8AARwzEcQCukw/x0F8jngAAAABJRU5ErkJggg=='

export function fixtureBundle() {
  return {
    meta: {
      revision: '0123456789abcdef01',
      file_stem: 'ledger-20240305-080709',
      generated_at: '2024-03-05T00:07:09Z',
    },
    data: {
      orders: [
        {
          id: 1,
          order_no: 'SO-0001',
          customer_name: '张三',
          customer_phone: '13800000000',
          status: 'confirmed',
          payment_status: 'unpaid',
          sold_at: '2024-03-05T08:07:09Z',
          notes: '混装',
          subtotal: '12.50',
          freight_total: 30,
          total_amount: '42.5',
          items: [
            {
              product_name: '水洗砂',
              product_code: 'WASHED_SAND',
              category: 'aggregate',
              sale_mode: 'ton',
              vehicle_type: null,
              quantity: '2.345',
              quantity_unit: 'ton',
              unit_price: '5',
              freight_amount: 30,
              line_amount: '11.725',
              tare_weight_ton: '10.1',
              gross_weight_ton: 12.445,
              net_weight_ton: '2.345',
              stat_ton: '2.345',
            },
            {
              product_name: '水泥425',
              product_code: 'CEMENT_425',
              category: 'cement',
              sale_mode: 'ton',
              quantity: 1,
              quantity_unit: 'ton',
              unit_price: 0.775,
              line_amount: 0.775,
              stat_ton: 1,
            },
          ],
        },
        {
          id: 2,
          order_no: 'SO-0002',
          customer_name: '李四',
          customer_phone: '',
          status: 'archived',
          sold_at: '2024-03-06 09:00',
          items: [
            {
              product_name: '石子1-3',
              product_code: 'STONE_1_3',
              category: 'aggregate',
              sale_mode: 'vehicle_with_freight',
              vehicle_type: 'large',
              quantity: 1,
              quantity_unit: 'vehicle',
              tare_weight_kg: 12500,
            },
            {
              product_name: '神秘',
              product_code: 'MYSTERY',
              category: 'other',
              sale_mode: 'mystery',
              vehicle_type: 'medium',
              quantity_unit: 'crate',
            },
          ],
        },
        {
          id: 3,
          order_no: 'SO-0003',
          customer_name: '王五',
          customer_phone: '13900000000',
          status: 'cancelled',
          payment_status: 'paid',
          sold_at: '2024-03-07T10:11',
          notes: null,
          subtotal: 1000,
          freight_total: 0,
          total_amount: 1000,
          items: [
            {
              product_name: '红砖',
              product_code: 'RED_BRICK',
              category: 'brick',
              sale_mode: 'piece',
              vehicle_type: 'small',
              quantity: 2000,
              quantity_unit: 'piece',
              unit_price: 0.5,
              line_amount: 1000,
              stat_ton: 0,
            },
          ],
        },
      ],
      customers: [
        { id: 1, name: '张三', phone: '13800000000', address: '东城工地', notes: '老客户' },
        { id: 2, name: '李四', phone: null },
      ],
      products: [
        { id: 1, code: 'WASHED_SAND', name: '旧名', category: 'aggregate', default_unit: 'ton' },
        { id: 9, code: 'WASHED_SAND', name: '水洗砂', category: 'aggregate', default_unit: 'm3' },
        { id: 6, code: 'CEMENT_425', name: '水泥425', category: 'cement', default_unit: 'bag' },
        { id: 7, code: 'RED_BRICK', name: '红砖', category: 'brick', default_unit: 'piece' },
        { id: 10, code: 'GLASS', name: '玻璃', category: 'glass', default_unit: 'sheet' },
      ],
      product_specs: [
        {
          product_code: 'WASHED_SAND',
          label: '大车',
          quantity_unit: 'vehicle',
          capacity_m3: '8',
          conversion_factor: 1.5,
          active: true,
        },
        { product_code: 'NOPE', label: '散装', quantity_unit: 'm3', capacity_m3: null, conversion_factor: '1.45', active: false },
        { product_code: 'CEMENT_425', label: '袋装', quantity_unit: 'bag' },
      ],
      brick_specs: [
        { product_code: 'RED_BRICK', min_quantity: 1, max_quantity: 4999, unit_price: '0.55', active: true },
        { product_code: 'RED_BRICK', min_quantity: '5000', max_quantity: null, unit_price: 0.5, active: true },
        { product_code: 'NOPE', min_quantity: 1, unit_price: 1, active: false },
      ],
      settings: {
        app_title: '建材账本',
        logo_data_url: LOGO_PNG,
        menu_icons_json: JSON.stringify({
          dashboard: 'fa-solid fa-gauge',
          sale: 'fa-solid fa-cart-plus',
          history: 'fa-solid fa-list',
          operations: 'fa-solid fa-clock-rotate-left',
          customers: 'fa-solid fa-users',
          settings: 'fa-solid fa-gear',
        }),
      },
    },
    sql: '-- QUILLORY_SQL_BACKUP\n-- revision: 0123456789abcdef01\nSELECT 1;\n',
  }
}

export function emptyBundle() {
  return {
    meta: { revision: 'empty', generated_at: 'not a date', export_scope: '' },
    data: {
      orders: [],
      customers: [],
      products: [],
      product_specs: [],
      brick_specs: [],
      settings: { app_title: null, logo_data_url: 'data:image/svg+xml;base64,PHN2Zy8+', menu_icons_json: '' },
    },
    sql: '-- QUILLORY_SQL_BACKUP\n',
  }
}

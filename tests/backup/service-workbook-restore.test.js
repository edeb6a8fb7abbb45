// The service's own Excel export of a whole ledger, read by the program's
// workbook reader and sent to the Excel restore, gives back the same ledger.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import path from 'node:path'
import { ROOT, startLedger } from '../support/browser.js'

const { parseExcelBackup } = await import(path.join(ROOT, 'client/backup/excel-restore.js'))

let ledger, token

before(async () => {
  ledger = await startLedger()
  token = (await ledger.api('/api/auth/register', { method: 'POST', body: { username: 'admin', password: 'secret' } })).body.data.token
})

after(async () => {
  await ledger?.stop()
})

const call = async (p, method = 'GET', body) => {
  const r = await ledger.api(p, { method, body, token })
  assert.ok(r.status < 300, `${method} ${p}: ${r.status} ${JSON.stringify(r.body)}`)
  return r.body.data
}

// What a restore keeps of an order: everything but ids, times of entry and
// where the price came from.
const kept = (orders) =>
  orders
    .map((o) => ({
      order_no: o.order_no, customer: [o.customer_name, o.customer_phone], status: o.status, payment: o.payment_status,
      sold_at: o.sold_at, notes: o.notes, totals: [o.subtotal, o.freight_total, o.total_amount],
      items: o.items.map(({ id, ...line }) => line),
    }))
    .sort((a, b) => a.order_no.localeCompare(b.order_no))

async function everyOrder() {
  const lists = await Promise.all(['', '&status=cancelled'].map((s) => call(`/api/orders?page_size=100&include_items=true${s}`)))
  return kept(lists.flat())
}

test('an export of the whole ledger restores the same ledger', async () => {
  const people = [
    { name: '张三', phone: '13800000000', address: '东门工地', notes: '一\n二 & <三>' },
    { name: 'O\'Brien', phone: '', address: '', notes: '' },
  ]
  const ids = []
  for (const p of people) ids.push((await call('/api/customers', 'POST', p)).id)
  const lines = [
    [{ product_id: 1, sale_mode: 'ton', quantity: 2.345, unit_price: 5, freight_amount: 30, tare_weight_ton: 10.1, gross_weight_ton: 12.445 },
      { product_id: 3, sale_mode: 'vehicle_with_freight', vehicle_type: 'small', quantity: 2, unit_price: 300, freight_amount: 12.5 }],
    [{ product_id: 2, sale_mode: 'volume_with_freight', quantity: 3.5, unit_price: 80.05, freight_amount: 0 },
      { product_id: 5, sale_mode: 'bag', quantity: 20, unit_price: 25.37, freight_amount: 0 }],
    [{ product_id: 8, sale_mode: 'piece', quantity: 1000, unit_price: 0.41, freight_amount: 0 }],
  ]
  const made = []
  for (const [n, items] of lines.entries()) {
    made.push(await call('/api/orders', 'POST', {
      customer_id: ids[n % 2], sold_at: `2024-03-0${n + 1}T08:0${n}`, notes: n === 0 ? '混装 & 送货' : '',
      payment_status: n === 1 ? 'unpaid' : 'paid', price_source: 'manual', items,
    }))
  }
  await call(`/api/orders/${made[2].id}/status`, 'PATCH', { status: 'cancelled' })
  await call('/api/settings', 'PUT', { app_title: '建材店', menu_icons_json: JSON.stringify({ sale: 'fa-solid fa-cart-shopping', settings: 'fa-solid fa-gear' }) })
  const before = await everyOrder()
  const customers = (await call('/api/customers?page_size=100')).map(({ name, phone, address, notes }) => ({ name, phone, address, notes }))

  const answer = await fetch(`${ledger.origin}/api/export/excel?scope=all`, { headers: { Authorization: `Bearer ${token}` } })
  assert.equal(answer.status, 200)
  const bytes = new Uint8Array(await answer.arrayBuffer())
  const payload = await parseExcelBackup(bytes, await call('/api/products'))
  assert.deepEqual(await call('/api/restore/excel', 'POST', payload), { orders: 3, customers: 2 })

  assert.deepEqual(await everyOrder(), before)
  const after = (await call('/api/customers?page_size=100')).map(({ name, phone, address, notes }) => ({ name, phone, address, notes }))
  assert.deepEqual(after.sort((a, b) => a.name.localeCompare(b.name)), customers.sort((a, b) => a.name.localeCompare(b.name)))
  const settings = await call('/api/settings')
  assert.equal(settings.app_title, '建材店')
  assert.deepEqual(JSON.parse(settings.menu_icons_json), { sale: 'fa-solid fa-cart-shopping', settings: 'fa-solid fa-gear' })
})

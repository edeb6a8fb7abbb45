// The stand-in ledger service as a real browser meets it: CORS with
// preflights, the event stream and a download's file name, from an allowed
// page origin, and nothing readable from any other.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtemp, writeFile, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { serveDist, startLedger, launchBrowser, openPage } from '../support/browser.js'

let root, site, stranger, ledger, browser, token

before(async () => {
  root = await mkdtemp(path.join(tmpdir(), 'quillory-ledger-page-'))
  await writeFile(path.join(root, 'index.html'), '<!doctype html><title>ledger</title>')
  site = await serveDist({ root })
  stranger = await serveDist({ root })
  ledger = await startLedger({ allowOrigins: [site.origin] })
  const account = { username: 'admin', password: 'secret' }
  token = (await ledger.api('/api/auth/register', { method: 'POST', body: account })).body.data.token
  browser = await launchBrowser()
})

after(async () => {
  await browser?.close()
  await ledger?.stop()
  await site?.close()
  await stranger?.close()
  await rm(root, { recursive: true, force: true })
})

test('an allowed page calls every kind of request and hears the change', async () => {
  const { page } = await openPage(browser.context, `${site.origin}/index.html`)
  const result = await page.evaluate(async ({ origin, token }) => {
    const call = async (p, method = 'GET', body) => {
      const headers = { Authorization: `Bearer ${token}` }
      if (body !== undefined) headers['Content-Type'] = 'application/json'
      const r = await fetch(origin + p, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) })
      return { status: r.status, body: await r.json().catch(() => ({})) }
    }
    const events = []
    const source = new EventSource(`${origin}/api/events?session_token=${encodeURIComponent(token)}`)
    await new Promise((resolve, reject) => { source.onopen = resolve; source.onerror = reject })
    source.addEventListener('data-change', (e) => events.push(JSON.parse(e.data).resource))

    const customer = await call('/api/customers', 'POST', { name: '张三', phone: '', address: '', notes: '' })
    const order = await call('/api/orders', 'POST', {
      customer_id: customer.body.data.id, notes: '', sold_at: '2024-03-05T08:07', payment_status: 'paid', price_source: 'manual',
      items: [{ product_id: 8, sale_mode: 'piece', quantity: 3, vehicle_type: null, unit_price: 0.1, freight_amount: 0 }],
    })
    const voided = await call(`/api/orders/${order.body.data.id}/status`, 'PATCH', { status: 'cancelled' })
    const settings = await call('/api/settings', 'PUT', { app_title: '建材店' })
    const refused = await call('/api/customers/' + customer.body.data.id, 'DELETE')
    const me = await fetch(origin + '/api/auth/me', { headers: { Authorization: `Bearer ${token}` } })

    const download = await fetch(origin + '/api/export/sql', { headers: { Authorization: `Bearer ${token}` } })
    const disposition = download.headers.get('Content-Disposition')
    const head = (await download.text()).slice(0, 23)

    const deadline = Date.now() + 5000
    while (events.length < 4 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20))
    source.close()
    return {
      created: customer.status, total: order.body.data.total_amount, voided: voided.status, settings: settings.body.data.app_title,
      refused: refused.status, refusedMessage: refused.body.error.message, me: me.status, disposition, head, events,
    }
  }, { origin: ledger.origin, token })

  assert.equal(result.created, 201)
  assert.equal(result.total, 0.3)
  assert.equal(result.voided, 200)
  assert.equal(result.settings, '建材店')
  assert.equal(result.refused, 409)
  assert.equal(result.refusedMessage, '该客户已有销售订单，不能删除；可编辑客户信息')
  assert.equal(result.me, 200)
  assert.match(result.disposition, /^attachment; filename="ledger-\d{8}-\d{6}-[0-9a-f]{12}\.sql"/)
  assert.equal(result.head, '-- QUILLORY_SQL_BACKUP\n')
  assert.deepEqual(result.events, ['customers', 'orders', 'orders', 'settings'])
})

test('a page of another origin reads nothing', async () => {
  const { page } = await openPage(browser.context, `${stranger.origin}/index.html`)
  const outcome = await page.evaluate(async ({ origin, token }) => {
    try {
      await fetch(origin + '/api/customers', { headers: { Authorization: `Bearer ${token}` } })
      return 'read'
    } catch (err) {
      return err.name
    }
  }, { origin: ledger.origin, token })
  assert.equal(outcome, 'TypeError')
})

// Live data: a change made by a second client reaches the first through the
// event stream and reloads only what the changed resource names.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { serveDist, startLedger, launchBrowser, openPage } from '../support/browser.mjs'

let site, ledger, browser, token

before(async () => {
  site = await serveDist()
  ledger = await startLedger({ allowOrigins: [site.origin] })
  browser = await launchBrowser()
  const account = { username: 'clerk', password: 'gravel-0-5' }
  await ledger.api('/api/auth/register', { method: 'POST', body: account })
  token = (await ledger.api('/api/auth/login', { method: 'POST', body: account })).body.data.token
})

after(async () => {
  await browser?.close()
  await ledger?.stop()
  await site?.close()
})

async function until(check, ms = 10000) {
  const deadline = Date.now() + ms
  while (!check()) {
    if (Date.now() > deadline) throw new Error('timed out')
    await new Promise((r) => setTimeout(r, 50))
  }
}

const apiPaths = (requests, origin) =>
  requests.filter((u) => u.startsWith(origin)).map((u) => new URL(u).pathname)

test('a change by another client reloads only the named resource', async () => {
  const { page, errors, requests } = await openPage(browser.context, `${site.origin}/`)
  await page.evaluate((t) => localStorage.setItem('quillory-auth-token', t), token)
  await page.reload()
  await page.locator('.window-bar').waitFor()

  await until(() => requests.some((u) => /\/api\/events\?session_token=/.test(u)))
  // Let the start loads settle before the change.
  await page.waitForTimeout(800)

  const second = (await ledger.api('/api/auth/login', { method: 'POST', body: { username: 'clerk', password: 'gravel-0-5' } })).body.data.token
  const seen = requests.length
  const created = await ledger.api('/api/customers', { method: 'POST', token: second, body: { name: '城东工地', phone: '13800000000', address: '', notes: '' } })
  assert.ok(created.status >= 200 && created.status < 300, JSON.stringify(created.body))

  await until(() => apiPaths(requests.slice(seen), ledger.origin).includes('/api/customers'))
  await page.waitForTimeout(800)
  const reloaded = apiPaths(requests.slice(seen), ledger.origin)
  assert.deepEqual(reloaded, ['/api/customers'])

  // A settings change reloads at most the settings.
  const before = requests.length
  const changed = await ledger.api('/api/settings', { method: 'PUT', token: second, body: { app_title: '城东石料' } })
  assert.ok(changed.status >= 200 && changed.status < 300, JSON.stringify(changed.body))
  await page.waitForTimeout(1500)
  for (const path of apiPaths(requests.slice(before), ledger.origin)) assert.equal(path, '/api/settings')
  assert.deepEqual(errors, [])
  await page.close()
})

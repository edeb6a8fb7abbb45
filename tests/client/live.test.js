// Live data: a change made by a second client reaches the first through the
// event stream and reloads only what the changed resource names.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { openPage } from '../support/browser.js'
import { useClientRig } from '../support/rig.js'

const ACCOUNT = { username: 'clerk', password: 'gravel-0-5' }
const rig = useClientRig({ before, after }, { account: ACCOUNT })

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
  const { page, errors, requests } = await openPage(rig.browser.context, `${rig.site.origin}/`)
  await page.evaluate((t) => localStorage.setItem('quillory-auth-token', t), rig.token)
  await page.reload()
  await page.locator('.window-bar').waitFor()

  await until(() => requests.some((u) => /\/api\/events\?session_token=/.test(u)))
  // Let the start loads settle before the change.
  await page.waitForTimeout(800)

  const second = (await rig.ledger.api('/api/auth/login', { method: 'POST', body: ACCOUNT })).body.data.token
  const seen = requests.length
  const created = await rig.ledger.api('/api/customers', { method: 'POST', token: second, body: { name: '城东工地', phone: '13800000000', address: '', notes: '' } })
  assert.ok(created.status >= 200 && created.status < 300, JSON.stringify(created.body))

  await until(() => apiPaths(requests.slice(seen), rig.ledger.origin).includes('/api/customers'))
  await page.waitForTimeout(800)
  const reloaded = apiPaths(requests.slice(seen), rig.ledger.origin)
  assert.deepEqual(reloaded, ['/api/customers'])

  // A settings change reloads at most the settings.
  const mark = requests.length
  const changed = await rig.ledger.api('/api/settings', { method: 'PUT', token: second, body: { app_title: '城东石料' } })
  assert.ok(changed.status >= 200 && changed.status < 300, JSON.stringify(changed.body))
  await page.waitForTimeout(1500)
  for (const path of apiPaths(requests.slice(mark), rig.ledger.origin)) assert.equal(path, '/api/settings')
  assert.deepEqual(errors, [])
  await page.close()
})

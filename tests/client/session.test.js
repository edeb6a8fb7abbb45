// Sign-in gate against a fresh stand-in ledger service, in both engines:
// first account, sign-out and sign-in, a wrong password, a stale stored token.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { eachEngine, useClientRig, clientPage } from '../support/rig.js'

const TOKEN_KEY = 'quillory-auth-token'
const ACCOUNT = { username: 'boss', password: 'sand-and-stone' }

eachEngine((engine) => {
  const rig = useClientRig({ before, after }, { engine })

  // Chromium reports every failure status of a fetch on the console.
  const unexpected = (errors, status) =>
    errors.filter((e) => !(status && e.includes(`status of ${status}`)))

  const gateTitle = (page) => page.locator('.login-gate__title')
  const storedToken = (page) => page.evaluate((key) => localStorage.getItem(key), TOKEN_KEY)

  async function signIn(page, { username, password }, button = '登录') {
    await page.getByLabel('账号', { exact: true }).fill(username)
    await page.getByLabel('密码', { exact: true }).fill(password)
    await page.getByRole('button', { name: button, exact: true }).click()
  }

  test('a fresh service opens the gate in register mode and 创建并登录 signs in', async () => {
    const { page, errors } = await clientPage(rig)
    await gateTitle(page).waitFor()
    assert.equal(await gateTitle(page).textContent(), '创建登录账号')
    assert.equal(await page.getByRole('button', { name: '注册账号' }).count(), 0)
    assert.equal(await page.getByRole('button', { name: '返回登录' }).count(), 0)

    await page.getByLabel('账号', { exact: true }).fill(`  ${ACCOUNT.username} `)
    await page.getByLabel('密码', { exact: true }).fill(ACCOUNT.password)
    await page.getByLabel('确认密码', { exact: true }).fill('other')
    await page.getByText('两次密码不一致').waitFor()
    assert.equal(await page.getByRole('button', { name: '创建并登录' }).isDisabled(), true)
    await page.getByLabel('确认密码', { exact: true }).fill(ACCOUNT.password)
    await page.getByRole('button', { name: '创建并登录' }).click()

    await page.locator('.window-bar').waitFor()
    assert.ok(await storedToken(page))
    const me = await rig.ledger.api('/api/auth/me', { token: await storedToken(page) })
    assert.equal(me.status, 200)
    assert.equal((await rig.ledger.api('/api/auth/status')).body.data.enabled, true)
    assert.deepEqual(unexpected(errors), [])
    await page.close()
  })

  test('sign-out shows the gate in login mode and signing in again starts the application', async () => {
    const { page, errors } = await clientPage(rig)
    await page.locator('.window-bar').waitFor()
    const token = await storedToken(page)
    await page.locator('.side-drawer__footer').getByRole('button', { name: '系统配置' }).click()
    await page.getByRole('button', { name: '退出登录' }).click()
    await gateTitle(page).waitFor()
    assert.equal(await gateTitle(page).textContent(), '登录系统')
    assert.equal(await storedToken(page), null)
    assert.equal((await rig.ledger.api('/api/auth/me', { token })).status, 401, 'the service forgot the session')

    await signIn(page, ACCOUNT)
    await page.locator('.window-bar').waitFor()
    assert.ok(await storedToken(page))
    assert.notEqual(await storedToken(page), token)
    assert.deepEqual(unexpected(errors), [])
    await page.close()
  })

  test('a wrong password shows the service message and keeps the gate', async () => {
    const expected = await rig.ledger.api('/api/auth/login', { method: 'POST', body: { username: ACCOUNT.username, password: 'wrong' } })
    const message = typeof expected.body.error === 'string' ? expected.body.error : expected.body.error.message
    assert.ok(message)

    const { page, errors } = await clientPage(rig)
    await page.evaluate((key) => localStorage.removeItem(key), TOKEN_KEY)
    await page.reload()
    await gateTitle(page).waitFor()
    await signIn(page, { username: ACCOUNT.username, password: 'wrong' })
    const alert = page.locator('.login-gate .v-alert')
    await alert.waitFor()
    assert.equal((await alert.textContent()).trim(), message)
    assert.equal(await gateTitle(page).textContent(), '登录系统')
    assert.deepEqual(unexpected(errors, expected.status), [])
    await page.close()
  })

  test('a stored token the service no longer knows is removed silently at start', async () => {
    const { page, errors } = await clientPage(rig)
    await page.evaluate((key) => localStorage.setItem(key, 'stale-token'), TOKEN_KEY)
    await page.reload()
    await gateTitle(page).waitFor()
    assert.equal(await gateTitle(page).textContent(), '登录系统')
    assert.equal(await storedToken(page), null)
    assert.equal(await page.locator('.login-gate .v-alert').count(), 0)
    assert.deepEqual(unexpected(errors, 401), [])
    await page.close()
  })
})

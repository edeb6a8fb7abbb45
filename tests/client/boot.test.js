// The built client in a plain browser: boots the embedded client, mounts it
// with its theme, never asks for a manifest and renders Chinese text.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { openPage, keepScreenshot } from '../support/browser.js'
import { useClientRig } from '../support/rig.js'

const rig = useClientRig({ before, after })

test('the embedded client boots and mounts in a plain browser', async () => {
  const { page, errors, requests } = await openPage(rig.browser.context, `${rig.site.origin}/`)
  await page.locator('#app .app-shell .login-gate__title').waitFor()
  assert.equal(await page.locator('.login-gate__title').textContent(), '创建登录账号')

  const scripts = await page.evaluate(() => [...document.querySelectorAll('script')].map((s) => s.getAttribute('src')))
  assert.equal(scripts.length, 1)
  assert.match(scripts[0], /^\/assets\/index-[^/]+\.js$/)
  const loaded = requests.map((u) => new URL(u).pathname)
  assert.ok(loaded.some((p) => /^\/assets\/local-main-[^/]+\.js$/.test(p)), loaded.join(' '))
  assert.ok(loaded.some((p) => /^\/assets\/local-main-[^/]+\.css$/.test(p)), loaded.join(' '))
  assert.ok(!requests.some((u) => u.includes('manifest')), 'no manifest is asked for')
  assert.ok(!loaded.some((p) => /^\/assets\/(window|core|excel|exceljs)/.test(p)), 'lazy modules stay unloaded')

  const theme = await page.evaluate(() => {
    const shell = document.querySelector('.app-shell')
    const style = getComputedStyle(shell)
    return { primary: style.getPropertyValue('--v-theme-primary').trim(), background: style.backgroundColor, theme: shell.className }
  })
  assert.equal(theme.primary, '59,79,107')
  assert.equal(theme.background, 'rgb(248, 249, 251)')
  assert.match(theme.theme, /v-theme--ledgerLight/)
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'zh-CN')
  assert.equal(await page.title(), 'Quillory')

  await keepScreenshot(page, 'client-boot.png')
  // Missing CJK fonts draw every character as the same box: two different
  // characters in the page's font must give two different images.
  await page.evaluate(() => {
    for (const [id, text, left] of [['cjk-a', '账', 0], ['cjk-b', '簿', 60]]) {
      const span = document.createElement('span')
      span.id = id
      span.textContent = text
      span.style.cssText = `font-size:40px;position:fixed;top:0;left:${left}px;background:#fff;color:#000`
      document.querySelector('.login-gate').appendChild(span)
    }
  })
  const [a, b] = await Promise.all([page.locator('#cjk-a').screenshot(), page.locator('#cjk-b').screenshot()])
  assert.notDeepEqual(a, b, 'Chinese characters render as glyphs')
  assert.deepEqual(errors, [])
})

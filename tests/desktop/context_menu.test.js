// The page's context menu in the program's own engine: a right click on a
// blank area offers nothing (no Back, no Reload), one in a text field only
// its editing entries. The test host writes the menu down instead of showing it.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { useClientRig } from '../support/rig.js'
import { geometry, until, x as x11 } from '../support/desktop.js'

const skip = !process.env.DISPLAY ? 'needs a display' : false
// Read by the test host, which inherits this environment through the rig.
const logDir = mkdtempSync(join(tmpdir(), 'quillory-menus-'))
const LOG = join(logDir, 'menus.log')
process.env.QUILLORY_TEST_MENU_LOG = LOG
const rig = useClientRig({ before, after }, { engine: 'webkit' })
after(() => rmSync(logDir, { recursive: true, force: true }))

const menusLogged = () => (existsSync(LOG) ? [...readFileSync(LOG, 'utf8').matchAll(/^\[(.*)\]$/gm)].map((m) => m[1]) : [])

// A real right click of the X server at a point of the page; answers the
// menu it brought. (WebDriver's own pointer brings no context menu.)
async function rightClick([x, y]) {
  const seen = menusLogged().length
  const id = x11('xdotool', 'search', '--onlyvisible', '--name', '^Quillory$').split('\n')[0]
  const at = geometry(id)
  x11('xdotool', 'mousemove', '--sync', String(at.x + Math.round(x)), String(at.y + Math.round(y)), 'click', '3')
  const [menu] = await until(() => (menusLogged().length > seen ? menusLogged().slice(seen) : null), 10000, 'the context menu')
  return menu
}

const centreOf = (css) => rig.host.eval(`const r = document.querySelector(${JSON.stringify(css)}).getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]`)

test('the context menu offers no navigation, and only editing in a text field', { skip }, async () => {
  await rig.page.locator('.login-gate input').first().waitFor()
  // A blank corner of the sign-in screen: WebKit offers Back, Forward, Stop and Reload there.
  assert.equal(await rightClick([12, 600]), '')
  const entries = (await rightClick(await centreOf('.login-gate input'))).split(' ')
  for (const kept of ['paste', 'select-all']) assert.ok(entries.includes(kept), entries.join(' '))
  assert.ok(!entries.includes('other'), entries.join(' '))
  // The page is still the one it was.
  assert.ok(await rig.page.locator('.login-gate').isVisible())
})

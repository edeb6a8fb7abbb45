// The restores' file choice in the shipped program: each restore button
// opens the GTK file chooser, the path typed there is read, and its
// confirmation restores the ledger. WebDriver cannot open a file chooser,
// so the test host first signs in (the program then writes its backup pair,
// the files to restore) and records where the buttons are drawn and how
// they look; the shipped program on the same home is then driven with the
// pointer and the keyboard alone, and the service says what was restored.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { copyFileSync, existsSync, mkdtempSync, readdirSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { startLedger } from '../support/browser.js'
import {
  freshHome, startProgram, waitForWindow, screenshot, until, ledgerOrigin, drawnAt, untilDrawn, clickWhenDrawn, chooseFile,
} from '../support/desktop.js'
import { startHost } from '../support/webdriver-host.js'
import { WebKitPage } from '../support/webkit-page.js'
import { PAGE_ORIGIN } from '../support/rig.js'

const skip = !process.env.DISPLAY || !existsSync('/usr/bin/WebKitWebDriver') ? 'needs DISPLAY and WebKitWebDriver' : false
const ACCOUNT = { username: 'owner', password: 'picker-pass-1' }

let ledger
let token
let customerId
let program
let windowId
const home = freshHome('quillory-picker-')
const backupsDir = join(home.home, 'Documents', 'Quillory', 'backups')
// Where the test host drew what the shipped program is to show.
const drawn = {}
// The backup pair, copied alone into a folder of its own (nothing for the
// chooser's completion to offer besides it).
const picked = mkdtempSync(join(tmpdir(), 'quillory-pick-'))

const api = (path, options = {}) => ledger.api(path, { token, ...options })
const orders = async () => (await api('/api/orders?page_size=100')).body.data

async function addOrder(notes) {
  const answer = await api('/api/orders', {
    method: 'POST',
    body: { customer_id: customerId, sold_at: '2024-03-05T08:07', notes, items: [{ product_id: 1, sale_mode: 'ton', quantity: 2.5, unit_price: 60, freight_amount: 0 }] },
  })
  assert.ok(answer.status < 300, JSON.stringify(answer.body))
}

// In the test host: signed in, the backup panel open, the pair written, and
// the tab, both pick buttons and both confirm buttons recorded.
async function recordInTestHost() {
  const host = await startHost({ env: home.env })
  try {
    const page = new WebKitPage(host)
    await page.locator('.login-gate, .app-main').first().waitFor({ timeout: 30000 })
    await page.evaluate((t) => { localStorage.clear(); localStorage.setItem('quillory-auth-token', t) }, token)
    await page.reload()
    await page.locator('.app-main').waitFor({ timeout: 30000 })
    const id = await waitForWindow(null)
    // The shipped program starts on the view shown last, with its first tab.
    await page.locator('.side-drawer__list [data-nav="settings"]').click()
    const tab = page.locator('.settings-page__tabs .v-btn').filter({ hasText: '备份与恢复' })
    await tab.waitFor()
    drawn.tab = await drawnAt(id, await tab.boundingBox())
    await tab.click()
    await page.locator('.wide-main .backup-status__path').waitFor({ timeout: 30000 })
    const stem = await until(() => {
      const names = readdirSync(backupsDir)
      const workbook = names.find((n) => n.endsWith('.xlsx'))
      return workbook && names.includes(workbook.replace(/\.xlsx$/, '.sql')) && workbook.replace(/\.xlsx$/, '')
    }, 30000, 'the backup pair')
    for (const ext of ['xlsx', 'sql']) copyFileSync(join(backupsDir, `${stem}.${ext}`), join(picked, `backup.${ext}`))
    const panel = page.locator('.wide-main .transfer-panel')
    drawn.pickExcel = await drawnAt(id, await panel.getByRole('button', { name: '选择 Excel 备份文件' }).boundingBox())
    drawn.pickSql = await drawnAt(id, await panel.getByRole('button', { name: '选择 SQL 备份文件' }).boundingBox())
    // The confirmations as the same files open them.
    for (const [kind, ext, close] of [['excel', 'xlsx', '关闭恢复确认'], ['sql', 'sql', '关闭 SQL 恢复确认']]) {
      await page.setInputFiles(`input.restore-input--${kind}`, join(picked, `backup.${ext}`))
      const dialog = page.locator(`.restore-dialog--${kind}`)
      const confirm = dialog.getByRole('button', { name: '确认恢复' })
      await confirm.waitFor()
      drawn[`confirm-${kind}`] = await drawnAt(id, await confirm.boundingBox())
      await dialog.getByRole('button', { name: close }).click()
      await dialog.waitFor({ state: 'hidden' })
    }
  } finally {
    await host.stop()
  }
}

before(async () => {
  if (skip) return
  ledger = await startLedger({ port: Number(new URL(ledgerOrigin()).port), allowOrigins: [PAGE_ORIGIN] })
  await ledger.api('/api/auth/register', { method: 'POST', body: ACCOUNT })
  token = (await ledger.api('/api/auth/login', { method: 'POST', body: ACCOUNT })).body.data.token
  customerId = (await api('/api/customers', { method: 'POST', body: { name: '张三' } })).body.data.id
  await addOrder('备份里的订单')
  await recordInTestHost()
  program = startProgram('quillory', { env: home.env })
  windowId = await waitForWindow(program.child.pid)
  await clickWhenDrawn(windowId, drawn.tab, 'the backup tab')
})

after(async () => {
  if (program) {
    screenshot(windowId, 'picker-restores.png')
    program.child.kill('SIGTERM')
    await program.exited
  }
  await ledger?.stop()
})

// Restores the backup through the pick button, the file chooser and the
// confirmation; the order added meanwhile is gone again, and the
// confirmation closes (the button is drawn uncovered again).
async function restoreThroughChooser(kind, ext) {
  await addOrder('恢复后应消失')
  assert.equal((await orders()).length, 2)
  const pick = drawn[kind === 'excel' ? 'pickExcel' : 'pickSql']
  await clickWhenDrawn(windowId, pick, `the ${kind} pick button`)
  await chooseFile(program.child.pid, windowId, join(picked, `backup.${ext}`))
  await clickWhenDrawn(windowId, drawn[`confirm-${kind}`], `the ${kind} confirmation`)
  const restored = await until(async () => {
    const now = await orders()
    return now.length === 1 && now
  }, 30000, `the ${kind} restore`)
  assert.equal(restored[0].notes, '备份里的订单')
  await untilDrawn(windowId, pick, `the ${kind} confirmation to close`)
}

test('the Excel restore reads the workbook chosen in the file chooser', { skip }, () => restoreThroughChooser('excel', 'xlsx'))

test('the SQL restore reads the dump chosen in the file chooser', { skip }, () => restoreThroughChooser('sql', 'sql'))

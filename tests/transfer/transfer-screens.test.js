// The backup panel in a plain browser against the real ledger service:
// the Excel export and SQL download, the reader refusing a filtered export,
// and both restores after their confirmations.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { readFile } from 'node:fs/promises'
import { openPage } from '../support/browser.js'
import { useClientRig } from '../support/rig.js'

const rig = useClientRig({ before, after }, {
  account: { username: 'owner', password: 'transfer-pass-1' },
  browserOptions: { acceptDownloads: true },
  setup: seed,
})
let customerId
const files = {}

async function addOrder(notes) {
  const order = await rig.ledger.api('/api/orders', {
    method: 'POST',
    token: rig.token,
    body: {
      customer_id: customerId,
      items: [{ product_id: 1, sale_mode: 'ton', quantity: 2.5, vehicle_type: null, unit_price: 60, freight_amount: 0 }],
      notes,
      sold_at: '2024-03-05T08:07',
      payment_status: 'paid',
      price_source: 'manual',
    },
  })
  assert.ok(order.status < 300, JSON.stringify(order.body))
}

const orderCount = async () => (await rig.ledger.api('/api/backup/bundle', { token: rig.token })).body.data.orders.length

async function seed() {
  const customer = await rig.ledger.api('/api/customers', {
    method: 'POST',
    token: rig.token,
    body: { name: '张三', phone: '13800000000', address: '东城工地', notes: '' },
  })
  assert.ok(customer.status < 300, JSON.stringify(customer.body))
  customerId = (customer.body.data ?? customer.body).id
  await addOrder('第一笔')
  await rig.browser.context.addInitScript((t) => localStorage.setItem('quillory-auth-token', t), rig.token)
}

let page, errors

async function openPanel() {
  ;({ page, errors } = await openPage(rig.browser.context, `${rig.site.origin}/`))
  await page.locator('.window-bar').waitFor()
  await page.locator('.v-navigation-drawer .v-list-item').filter({ hasText: '系统配置' }).first().click()
  await page.locator('.settings-page__tabs .v-btn').filter({ hasText: '备份与恢复' }).click()
  const panel = page.locator('.wide-main .transfer-panel')
  await panel.waitFor()
  return panel
}

const notice = (text) => page.locator('.v-snackbar__content').filter({ hasText: text }).first().waitFor({ state: 'visible' })

async function downloadOf(click) {
  const [download] = await Promise.all([page.waitForEvent('download'), click()])
  return download
}

test('the wide panel exports the Excel workbook and downloads the SQL dump', async () => {
  const panel = await openPanel()
  assert.match(await panel.locator('.transfer-panel__scope').textContent(), /本月销售 \+ 全部未付款/)

  const excel = await downloadOf(() => panel.getByRole('button', { name: '导出 Excel' }).click())
  assert.match(excel.suggestedFilename(), /\.xlsx$/)
  files.filteredExport = await excel.path()
  await notice('Excel 已开始下载')

  const sql = await downloadOf(() => panel.getByRole('button', { name: '下载 SQL 全量备份' }).click())
  assert.match(sql.suggestedFilename(), /\.sql$/)
  files.dump = await sql.path()
  assert.match(await readFile(files.dump, 'utf8'), /^-- QUILLORY_SQL_BACKUP\n/)
  await panel.locator('.backup-status__path').filter({ hasText: '已下载 SQL 全量备份' }).waitFor()
  assert.deepEqual(errors, [])
})

test('a filtered export is refused; the full backup workbook restores after its confirmation', async () => {
  const panel = await openPanel()
  assert.ok(!rig.site.requests.some((p) => p.includes('/assets/excel-restore-')), 'the reader loads on first use only')
  await page.setInputFiles('input.restore-input--excel', files.filteredExport)
  await notice('筛选导出的 Excel 不能用于全量恢复，请选择全量备份文件')
  assert.ok(rig.site.requests.some((p) => /^\/assets\/excel-restore-[^/]+\.js$/.test(p)))
  assert.equal(await page.locator('.restore-dialog--excel').count(), 0)

  const downloads = []
  page.on('download', (d) => downloads.push(d))
  await panel.locator('.backup-status').getByRole('button', { name: '下载全量备份' }).click()
  await panel.locator('.backup-status__path').filter({ hasText: '已下载 SQL 和 Excel 全量备份' }).waitFor()
  const workbook = downloads.find((d) => d.suggestedFilename().endsWith('.xlsx'))
  assert.ok(workbook, downloads.map((d) => d.suggestedFilename()).join(', '))
  const workbookPath = await workbook.path()

  await addOrder('恢复后应消失')
  assert.equal(await orderCount(), 2)

  // The same file twice in a row opens the confirmation twice.
  for (let i = 0; i < 2; i++) {
    await page.setInputFiles('input.restore-input--excel', workbookPath)
    const dialog = page.locator('.restore-dialog--excel')
    await dialog.waitFor()
    const text = await dialog.textContent()
    assert.match(text, /确认恢复备份数据/)
    assert.match(text, /客户资料\s*1 位/)
    assert.match(text, /销售订单\s*1 笔/)
    assert.match(text, /销售明细\s*1 条/)
    if (i === 0) {
      await dialog.getByRole('button', { name: '关闭恢复确认' }).click()
      await dialog.waitFor({ state: 'hidden' })
    }
  }
  await page.locator('.restore-dialog--excel').getByRole('button', { name: '确认恢复' }).click()
  await notice('已恢复 1 笔订单、1 位客户')
  await page.locator('.restore-dialog--excel').waitFor({ state: 'hidden' })
  assert.equal(await orderCount(), 1)
  assert.deepEqual(errors, [])
})

test('an SQL dump restores after its confirmation; a foreign file is refused', async () => {
  await openPanel()
  await page.setInputFiles('input.restore-input--sql', { name: 'other.sql', mimeType: 'text/plain', buffer: Buffer.from('\n-- QUILLORY_SQL_BACKUP\n') })
  await notice('请选择本系统生成的 SQL 备份文件')
  assert.equal(await page.locator('.restore-dialog--sql').count(), 0)

  await addOrder('SQL 恢复后应消失')
  assert.equal(await orderCount(), 2)
  const revision = /^-- revision:\s*([0-9a-f]+)/im.exec(await readFile(files.dump, 'utf8'))[1]
  const dialog = page.locator('.restore-dialog--sql')
  // Hiding the window drops the picked file: it has to be picked again.
  await page.setInputFiles('input.restore-input--sql', files.dump)
  await dialog.waitFor()
  await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')))
  await dialog.waitFor({ state: 'hidden' })
  await page.setInputFiles('input.restore-input--sql', files.dump)
  await dialog.waitFor()
  assert.match(await dialog.textContent(), new RegExp(`版本：\\d+ · ${revision.slice(0, 12)}(?![0-9a-f])`))
  await dialog.getByRole('button', { name: '确认恢复' }).click()
  await notice('SQL 已恢复：1 笔订单')
  await dialog.waitFor({ state: 'hidden' })
  assert.equal(await orderCount(), 1)
  assert.deepEqual(errors, [])
})

test('the narrow section has the export and the restores but no SQL download', async () => {
  await page.setViewportSize({ width: 390, height: 844 })
  await page.locator('.bottom-nav [data-nav="customers"]').click()
  await page.locator('.management-menu [data-section="backup-restore"]').click()
  const panel = page.locator('.transfer-panel--narrow')
  await panel.waitFor()
  assert.match(await panel.locator('.transfer-panel__title').textContent(), /备份与恢复\s*中心数据/)
  assert.equal(await panel.getByRole('button', { name: '下载 SQL 全量备份' }).count(), 0)
  assert.equal(await panel.getByRole('button', { name: '导出 Excel' }).count(), 1)
  assert.equal(await panel.getByRole('button', { name: '选择 SQL 备份文件' }).count(), 1)
  assert.equal(await panel.getByRole('button', { name: '选择 Excel 备份文件' }).count(), 1)
  assert.equal(await panel.locator('.backup-status').count(), 1)

  // The pick button opens the shared file input.
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), panel.getByRole('button', { name: '选择 Excel 备份文件' }).click()])
  assert.match(await chooser.element().getAttribute('class'), /restore-input--excel/)
  // A dump is no workbook: the library's own error is the notice.
  await chooser.setFiles(files.dump)
  await page.locator('.v-snackbar__content').filter({ hasText: /\S/ }).first().waitFor({ state: 'visible' })
  assert.equal(await page.locator('.restore-dialog--excel').count(), 0)
  assert.deepEqual(errors, [])
})

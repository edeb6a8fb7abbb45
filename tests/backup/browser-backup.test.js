// In a plain browser the backup button downloads the service's SQL dump and
// the backup workbook: first the ".sql", then the ".xlsx", under one stem.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { readFile } from 'node:fs/promises'
import { createRequire } from 'node:module'
import path from 'node:path'
import { ROOT, openPage } from '../support/browser.js'
import { useClientRig } from '../support/rig.js'

const ExcelJS = createRequire(path.join(ROOT, 'client/package.json'))('exceljs')
const rig = useClientRig({ before, after }, {
  account: { username: 'owner', password: 'backup-pass-1' },
  browserOptions: { acceptDownloads: true },
  setup: seed,
})

async function seed() {
  const customer = await rig.ledger.api('/api/customers', {
    method: 'POST',
    token: rig.token,
    body: { name: '张三', phone: '13800000000', address: '东城工地', notes: '' },
  })
  assert.ok(customer.status < 300, JSON.stringify(customer.body))
  await rig.browser.context.addInitScript((t) => {
    if (!sessionStorage.getItem('seeded')) {
      localStorage.setItem('quillory-auth-token', t)
      sessionStorage.setItem('seeded', '1')
    }
  }, rig.token)
}

test('the backup button downloads the .sql then the .xlsx with one stem', async () => {
  const { page, errors } = await openPage(rig.browser.context, `${rig.site.origin}/`)
  await page.locator('.window-bar').waitFor()
  await page.locator('.v-navigation-drawer .v-list-item').filter({ hasText: '系统配置' }).first().click()
  await page.locator('.settings-page__tabs .v-btn').filter({ hasText: '备份与恢复' }).click()
  const status = page.locator('.wide-main .backup-status')
  await status.waitFor()
  assert.equal(await status.locator('.backup-status__mode').textContent().then((t) => t.trim()), '网页测试：手动下载 SQL + Excel')

  const downloads = []
  page.on('download', (d) => downloads.push(d))
  await status.getByRole('button', { name: '下载全量备份' }).click()
  await status.locator('.backup-status__path').filter({ hasText: '已下载 SQL 和 Excel 全量备份' }).waitFor()
  await status.locator('.backup-status__saved').waitFor()
  assert.equal(await status.locator('.backup-status__error').count(), 0)

  const names = downloads.map((d) => d.suggestedFilename())
  const bundle = (await rig.ledger.api('/api/backup/bundle', { token: rig.token })).body
  const stem = bundle.meta.file_stem
  assert.match(stem, /^ledger-/)
  assert.deepEqual(names, [`${stem}.sql`, `${stem}.xlsx`])

  const sql = await readFile(await downloads[0].path(), 'utf8')
  assert.equal(sql, bundle.sql)
  const workbook = new ExcelJS.Workbook()
  await workbook.xlsx.load(await readFile(await downloads[1].path()))
  assert.deepEqual(workbook.worksheets.map((s) => s.name), ['订单汇总', '销售明细', '客户资料', '商品资料', '商品规格', '砖类价格区间', '系统设置'])
  assert.equal(workbook.getWorksheet('客户资料').getCell('A2').value, '张三')
  assert.deepEqual(errors, [])
  await page.close()
})

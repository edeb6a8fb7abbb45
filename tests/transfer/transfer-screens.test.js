// The backup panel against the real ledger service, in both engines: the
// Excel export of each scope and the SQL download (what the page shows and
// what the service answered), the reader refusing a filtered export, and
// both restores after their confirmations.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { copyFileSync, existsSync, mkdtempSync, readdirSync, statSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { readFile } from 'node:fs/promises'
import { basename, dirname, join } from 'node:path'
import { eachEngine, useClientRig, signedInPage, onlyIn, NARROW_IS_THE_PHONE } from '../support/rig.js'
import { recordWrites, exportsAnswered } from '../support/requests.js'
import { pick } from '../support/sales-ui.js'
import { until } from '../support/desktop.js'
import { ROOT } from '../support/browser.js'

// The export scopes as the panel offers them.
const SCOPES = [
  ['month_unpaid', '本月销售 + 全部未付款'], ['all', '全部数据'], ['year', '本年度数据'], ['month', '本月数据'], ['unpaid', '未付款数据'],
]

eachEngine((engine) => {
  const rig = useClientRig({ before, after }, {
    engine,
    account: { username: 'owner', password: 'transfer-pass-1' },
    browserOptions: { acceptDownloads: true },
    setup: seed,
  })
  let customerId
  const files = {}
  let page, errors

  const api = (path, options = {}) => rig.ledger.api(path, { token: rig.token, ...options })

  async function addOrder(notes) {
    const order = await api('/api/orders', {
      method: 'POST',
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

  const orderCount = async () => (await api('/api/backup/bundle')).body.data.orders.length

  async function seed() {
    const customer = await api('/api/customers', { method: 'POST', body: { name: '张三', phone: '13800000000', address: '东城工地', notes: '' } })
    assert.ok(customer.status < 300, JSON.stringify(customer.body))
    customerId = (customer.body.data ?? customer.body).id
    await addOrder('第一笔')
  }

  async function openPanel() {
    await page?.close()
    ;({ page, errors } = await signedInPage(rig))
    await recordWrites(page)
    await page.locator('.side-drawer__list [data-nav="settings"]').click()
    await page.locator('.settings-page__tabs .v-btn').filter({ hasText: '备份与恢复' }).click()
    const panel = page.locator('.wide-main .transfer-panel')
    await panel.waitFor()
    return panel
  }

  const notice = (text) => page.locator('.v-snackbar__content').filter({ hasText: text }).first().waitFor({ state: 'visible' })
  const exported = () => exportsAnswered(page, rig.ledger.origin)

  // The program saves downloads into the XDG downloads folder (the default
  // one here), written under a hidden name first, and the page says where; a
  // host without download handling leaves them in the home folder and
  // cannot say where.
  const folders = () => [join(rig.home.home, 'Downloads'), rig.home.home]
  const savedFiles = () => folders().filter((dir) => existsSync(dir))
    .flatMap((dir) => readdirSync(dir).filter((n) => !n.startsWith('.')).map((n) => join(dir, n)))
    .filter((file) => statSync(file).isFile())

  // What a click saved (its path) and what the page says about it: Chromium's
  // download and the browser's text, or the program's new file and where it is.
  async function savedBy(click, ending, browserText) {
    if (engine === 'chromium') {
      const [download] = await Promise.all([page.waitForEvent('download'), click()])
      assert.ok(download.suggestedFilename().endsWith(ending), download.suggestedFilename())
      return { file: await download.path(), shown: browserText }
    }
    const known = new Set(savedFiles())
    await click()
    const file = await until(() => savedFiles().find((f) => !known.has(f) && f.endsWith(ending)), 15000, `a new ${ending} file`)
    const inDownloads = dirname(file) === folders()[0]
    return { file, shown: inDownloads ? `已保存到 Downloads/${basename(file)}` : browserText }
  }

  test('the wide panel exports the Excel workbook of each scope and downloads the SQL dump', async () => {
    const panel = await openPanel()
    assert.match(await panel.locator('.transfer-panel__scope').textContent(), /本月销售 \+ 全部未付款/)

    for (const [scope, title] of SCOPES) {
      await pick(page, panel, '导出范围', title)
      const { file, shown } = await savedBy(() => panel.getByRole('button', { name: '导出 Excel' }).click(), '.xlsx', 'Excel 已开始下载')
      if (scope === 'month_unpaid') files.filteredExport = file
      await notice(shown)
      const [answer, ...more] = await exported()
      assert.deepEqual(more, [])
      assert.equal(answer.request, `/api/export/excel?scope=${scope}`)
      assert.equal(answer.status, 200)
      assert.match(answer.disposition, /\.xlsx/)
      assert.equal((await readFile(file)).subarray(0, 2).toString(), 'PK', `${scope}: a workbook`)
    }

    const sql = await savedBy(() => panel.getByRole('button', { name: '下载 SQL 全量备份' }).click(), '.sql', '已下载 SQL 全量备份')
    files.dump = sql.file
    assert.match(await readFile(files.dump, 'utf8'), /^-- QUILLORY_SQL_BACKUP\n/)
    await panel.locator('.backup-status__path').filter({ hasText: sql.shown }).waitFor()
    const [answer] = await exported()
    assert.deepEqual([answer.request, answer.status], ['/api/export/sql', 200])
    assert.deepEqual(errors, [])
  })

  // The backup workbook of this moment: downloaded with the SQL dump in a
  // browser; written with its pair into the backups folder by the program.
  async function fullBackupWorkbook(panel) {
    const status = panel.locator('.backup-status')
    if (engine === 'chromium') {
      const downloads = []
      page.on('download', (d) => downloads.push(d))
      await status.getByRole('button', { name: '下载全量备份' }).click()
      await panel.locator('.backup-status__path').filter({ hasText: '已下载 SQL 和 Excel 全量备份' }).waitFor()
      const workbook = downloads.find((d) => d.suggestedFilename().endsWith('.xlsx'))
      assert.ok(workbook, downloads.map((d) => d.suggestedFilename()).join(', '))
      return workbook.path()
    }
    const folder = join(rig.home.home, 'Documents', 'Quillory', 'backups')
    const button = status.getByRole('button', { name: '立即备份' })
    await button.click()
    await panel.locator('.backup-status__path').filter({ hasText: folder }).waitFor({ timeout: 30000 })
    await until(async () => !(await button.isDisabled()), 30000, 'the backup to end')
    // A workbook is renamed into place once written whole. A pass for the
    // same revision may write it again, and the engine refuses to read a
    // picked file that changed since: the test restores a copy.
    const workbooks = readdirSync(folder).filter((n) => n.endsWith('.xlsx')).map((n) => join(folder, n))
    const copy = join(mkdtempSync(join(tmpdir(), 'quillory-picked-')), 'backup.xlsx')
    copyFileSync(workbooks.sort((a, b) => statSync(a).mtimeMs - statSync(b).mtimeMs).at(-1), copy)
    return copy
  }

  test('a filtered export is refused; the full backup workbook restores after its confirmation', async () => {
    const panel = await openPanel()
    if (engine === 'chromium') assert.ok(!rig.site.requests.some((p) => p.includes('/assets/excel-restore-')), 'the reader loads on first use only')
    await page.setInputFiles('input.restore-input--excel', files.filteredExport)
    await notice('筛选导出的 Excel 不能用于全量恢复，请选择全量备份文件')
    if (engine === 'chromium') assert.ok(rig.site.requests.some((p) => /^\/assets\/excel-restore-[^/]+\.js$/.test(p)))
    assert.equal(await page.locator('.restore-dialog--excel').count(), 0)

    const workbookPath = await fullBackupWorkbook(panel)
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

  // Files that are no backup, or that no reader should open: each is
  // refused with a message that says what is wrong with it, never the
  // engine's or a library's own text, and opens nothing.
  test('a workbook that cannot be restored is refused with a message that says why', async () => {
    const { ledger, patched } = await import(join(ROOT, 'client/test-support/workbook-files.js'))
    const good = ledger()
    const twice = patched(good, 'xl/worksheets/sheet2.xml', { name: 'xl/worksheets/sheet1.xml' })
    const cut = good.slice(0, good.length - 30)
    const CASES = [
      ['a name met twice in the zip', twice, 'Excel 文件中有重复的部件“xl/worksheets/sheet1.xml”，文件可能被改动过，不能用于恢复'],
      ['shared strings that would inflate to 300 MB', patched(good, 'xl/sharedStrings.xml', { size: 300 * 2 ** 20 }), '共享文本部件解压后超过 256 MB，超出可恢复的最大账本（50 万笔订单）'],
      ['a sheet that inflates past the size it declares', patched(good, 'xl/worksheets/sheet1.xml', { size: 100 }), 'Excel 文件已损坏（“订单汇总”工作表的大小与压缩包目录不符），请重新导出或选择其他备份文件'],
      ['a file cut short', cut, '文件不是有效的 Excel 工作簿（找不到压缩包的目录），可能已损坏或没有下载完整'],
      ['an old .xls file', new Uint8Array([0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1, 0, 0]), '这是旧版 Excel（.xls）文件或设置了打开密码的工作簿，请在表格软件中另存为不加密的 .xlsx 文件后再恢复'],
    ]
    await openPanel()
    for (const [what, bytes, message] of CASES) {
      await page.setInputFiles('input.restore-input--excel', { name: 'backup.xlsx', mimeType: 'application/octet-stream', buffer: Buffer.from(bytes) })
      await notice(message).catch((err) => { throw new Error(`${what}: ${err.message}`) })
      assert.equal(await page.locator('.restore-dialog--excel').count(), 0, what)
    }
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

  test('the narrow section has the export and the restores but no SQL download', onlyIn(engine, 'chromium', NARROW_IS_THE_PHONE), async () => {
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
    // A dump is no workbook.
    await chooser.setFiles(files.dump)
    await notice('文件不是有效的 Excel 工作簿')
    assert.equal(await page.locator('.restore-dialog--excel').count(), 0)
    assert.deepEqual(errors, [])
  })
})

// The backup workbook must open in a real spreadsheet program: LibreOffice
// converts every sheet to CSV, with the cells as a user would see them.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { mkdtemp, readFile, readdir, rm, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { promisify } from 'node:util'
import { fileURLToPath } from 'node:url'

const root = process.env.QUILLORY_ROOT || fileURLToPath(new URL('../..', import.meta.url))
const { createExcelBackup } = await import(join(root, 'client/backup/excel-backup.js'))
const { fixtureBundle } = await import(join(root, 'client/backup/fixtures.js'))

// Comma, double quote, UTF-8, from line 1, ..., cells as shown, every sheet.
const CSV_FILTER = 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true,false,false,-1'

function parseCsv(text) {
  const rows = []
  let row = []
  let field = ''
  let quoted = false
  for (let i = 0; i < text.length; i++) {
    const ch = text[i]
    if (quoted) {
      if (ch === '"' && text[i + 1] === '"') field += text[i++]
      else if (ch === '"') quoted = false
      else field += ch
    } else if (ch === '"') quoted = true
    else if (ch === ',') row.push(field), (field = '')
    else if (ch === '\n') row.push(field), rows.push(row), (row = []), (field = '')
    else if (ch !== '\r') field += ch
  }
  if (field !== '' || row.length) row.push(field), rows.push(row)
  return rows
}

const EXPECTED = {
  订单汇总: [
    ['订单号', '销售时间', '客户', '联系电话', '付款状态', '订单状态', '商品金额（元）', '运费（元）', '订单总额（元）', '备注'],
    ['SO-0001', '2024-03-05 08:07:09', '张三', '13800000000', '未付款', '已确认', '12.50', '30.00', '42.50', '混装'],
  ],
  销售明细: [
    ['订单号', '销售时间', '客户', '商品', '商品编码', '销售方式', '车型', '数量', '单位', '单价（元）', '运费（元）',
      '明细金额（元）', '皮重（吨）', '毛重（吨）', '净重（吨）', '统计重量（吨）', '付款状态'],
    ['SO-0001', '2024-03-05 08:07:09', '张三', '水洗砂', 'WASHED_SAND', '按吨过磅', '', '2.345', '吨', '5.00', '30.00',
      '11.73', '10.1', '12.445', '2.345', '2.345', '未付款'],
  ],
  客户资料: [
    ['客户', '电话', '地址或工地', '备注'],
    ['张三', '13800000000', '东城工地', '老客户'],
  ],
  商品资料: [
    ['商品', '商品编码', '分类', '默认单位'],
    ['旧名', 'WASHED_SAND', '砂石类', '吨'],
  ],
  商品规格: [
    ['商品', '规格', '单位', '容量（方）', '方转吨系数', '启用状态'],
    ['水洗砂', '大车', '车', '8', '1.5', '启用'],
  ],
  砖类价格区间: [
    ['商品', '最小块数', '最大块数', '单价（元每块）', '启用状态'],
    ['红砖', '1', '4999', '0.55', '启用'],
    ['红砖', '5000', '无上限', '0.50', '启用'],
  ],
  系统设置: [
    ['配置项', '内容'],
    ['应用名称', '建材账本'],
    ['备份生成时间（北京时间）', '2024/3/5 08:07:09'],
    ['订单总数', '3'],
    ['导出范围', 'all'],
    ['砂石换算', '1方 = 1.5吨'],
    ['金额说明', '订单汇总每笔订单只计一次，混装商品分别列在销售明细中。'],
    ['仪表盘图标', 'fa-solid fa-gauge'],
  ],
}

test('LibreOffice reads every sheet of a written backup workbook', async (t) => {
  const dir = await mkdtemp(join(tmpdir(), 'quillory-workbook-'))
  t.after(() => rm(dir, { recursive: true, force: true }))
  await writeFile(join(dir, 'backup.xlsx'), await createExcelBackup(fixtureBundle()))
  await promisify(execFile)(
    'libreoffice',
    [`-env:UserInstallation=file://${join(dir, 'profile')}`, '--headless', '--convert-to', CSV_FILTER,
      '--outdir', join(dir, 'csv'), join(dir, 'backup.xlsx')],
    { timeout: 120000 },
  )
  const files = (await readdir(join(dir, 'csv'))).sort()
  assert.deepEqual(files, Object.keys(EXPECTED).map((name) => `backup-${name}.csv`).sort())
  for (const [name, firstRows] of Object.entries(EXPECTED)) {
    const rows = parseCsv(await readFile(join(dir, 'csv', `backup-${name}.csv`), 'utf8'))
    assert.deepEqual(rows.slice(0, firstRows.length), firstRows, name)
  }
})

// A backup workbook opened and saved again in a spreadsheet program comes
// back in that program's own form (its styles, shared strings, row and
// cell attributes, its own escapes): the restore reads the same from it.
test('a backup workbook saved again by LibreOffice reads as the backup itself', async (t) => {
  const { parseExcelBackup } = await import(join(root, 'client/backup/excel-restore.js'))
  const { BUILT_IN_PRODUCTS } = await import(join(root, 'client/src/sales/catalogue.js'))
  const dir = await mkdtemp(join(tmpdir(), 'quillory-workbook-'))
  t.after(() => rm(dir, { recursive: true, force: true }))
  const bundle = fixtureBundle()
  const [, second] = bundle.data.orders
  second.items = [{ ...second.items[0], unit_price: 300, freight_amount: '50' }]
  await writeFile(join(dir, 'backup.xlsx'), await createExcelBackup(bundle))
  await promisify(execFile)(
    'libreoffice',
    [`-env:UserInstallation=file://${join(dir, 'profile')}`, '--headless', '--convert-to', 'xlsx:Calc MS Excel 2007 XML',
      '--outdir', join(dir, 'saved'), join(dir, 'backup.xlsx')],
    { timeout: 120000 },
  )
  const bytes = new Uint8Array(await readFile(join(dir, 'saved', 'backup.xlsx')))
  const saved = await parseExcelBackup(bytes, BUILT_IN_PRODUCTS)
  assert.deepEqual(saved, await parseExcelBackup(await readFile(join(dir, 'backup.xlsx')), BUILT_IN_PRODUCTS))
  assert.deepEqual(saved.orders.map((o) => [o.order_no, o.sold_at, o.items.length]), [
    ['SO-0001', '2024-03-05 08:07:09', 2], ['SO-0002', '2024-03-06 09:00:00', 1], ['SO-0003', '2024-03-07 10:11:00', 1],
  ])
})

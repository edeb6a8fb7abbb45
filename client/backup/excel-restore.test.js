import { describe, expect, it, vi } from 'vitest'
import ExcelJS from 'exceljs'
import { createExcelBackup } from './excel-backup.js'
import { parseExcelBackup, INVALID_EXCEL_BACKUP } from './excel-restore.js'
import { fixtureBundle } from './fixtures.js'
import { CATALOGUE, readBoth } from '../test-support/workbook-readers.js'

vi.mock('exceljs/dist/exceljs.min.js', () => import('exceljs'))

const NUL = '\u0000'

// Every item of the writer's fixture made restorable: known sale modes and
// a unit price on each line.
function restorableBundle() {
  const bundle = fixtureBundle()
  const [, second] = bundle.data.orders
  second.items = [{ ...second.items[0], unit_price: 300, freight_amount: '50' }]
  return bundle
}

// A workbook from { sheet: [headers, ...rows] }.
async function workbookBytes(sheets) {
  const workbook = new ExcelJS.Workbook()
  for (const [name, rows] of Object.entries(sheets)) {
    const sheet = workbook.addWorksheet(name)
    for (const row of rows) sheet.addRow(row)
  }
  return new Uint8Array(await workbook.xlsx.writeBuffer())
}

const SUMMARY_HEAD = ['订单号', '销售时间', '客户', '联系电话', '付款状态', '订单状态', '备注']
const DETAIL_HEAD = ['订单号', '商品', '商品编码', '销售方式', '车型', '数量', '单价（元）', '运费（元）', '皮重（吨）', '毛重（吨）']

function baseSheets() {
  return {
    订单汇总: [[...SUMMARY_HEAD], ['A1', '2024-03-05 08:07', '张三', '138', '未付款', '已确认', '']],
    销售明细: [[...DETAIL_HEAD], ['A1', '水洗砂', 'WASHED_SAND', '按吨过磅', '', 2, 5, '', '', '']],
  }
}

async function parse(sheets, products = CATALOGUE) {
  return readBoth(await workbookBytes(sheets), { products })
}

async function failure(sheets, products) {
  try {
    await parse(sheets, products)
  } catch (err) {
    return err
  }
  throw new Error('the workbook was accepted')
}

const detailRow = (changes) => {
  const row = ['A1', '水洗砂', 'WASHED_SAND', '按吨过磅', '', 2, 5, '', '', '']
  for (const [header, value] of Object.entries(changes)) row[DETAIL_HEAD.indexOf(header)] = value
  return row
}
const withDetail = (changes) => (s) => { s.销售明细[1] = detailRow(changes) }
const withSaleTime = (value) => (s) => { s.订单汇总[1][1] = value }

describe('parseExcelBackup', () => {
  it('reads back a workbook made by the writer', async () => {
    const bundle = restorableBundle()
    const bytes = await createExcelBackup(bundle)
    const payload = await readBoth(bytes)
    expect(payload).toEqual({
      customers: [
        { key: `张三${NUL}13800000000`, name: '张三', phone: '13800000000', address: '东城工地', notes: '老客户' },
        { key: `李四${NUL}`, name: '李四', phone: '', address: '', notes: '' },
        { key: `王五${NUL}13900000000`, name: '王五', phone: '13900000000', address: '', notes: '' },
      ],
      orders: [
        {
          order_no: 'SO-0001', customer_key: `张三${NUL}13800000000`, status: 'confirmed', payment_status: 'unpaid',
          sold_at: '2024-03-05 08:07:09', notes: '混装',
          items: [
            { product_id: 1, sale_mode: 'ton', quantity: 2.345, unit_price: 5, freight_amount: 30, tare_weight_ton: 10.1, gross_weight_ton: 12.445 },
            // found by its code although its name differs from the catalogue's
            { product_id: 6, sale_mode: 'ton', quantity: 1, unit_price: 0.775, freight_amount: 0 },
          ],
        },
        {
          order_no: 'SO-0002', customer_key: `李四${NUL}`, status: 'confirmed', payment_status: 'paid',
          sold_at: '2024-03-06 09:00:00', notes: '',
          items: [{ product_id: 3, sale_mode: 'vehicle_with_freight', quantity: 1, unit_price: 300, freight_amount: 50, vehicle_type: 'large' }],
        },
        {
          order_no: 'SO-0003', customer_key: `王五${NUL}13900000000`, status: 'cancelled', payment_status: 'paid',
          sold_at: '2024-03-07 10:11:00', notes: '',
          items: [{ product_id: 7, sale_mode: 'piece', quantity: 2000, unit_price: 0.5, freight_amount: 0, vehicle_type: 'small' }],
        },
      ],
      // the row whose product matched nothing was written without a name
      brick_specs: [
        { product_code: 'RED_BRICK', min_quantity: 1, max_quantity: 4999, unit_price: 0.55, active: true },
        { product_code: 'RED_BRICK', min_quantity: 5000, max_quantity: null, unit_price: 0.5, active: true },
      ],
      settings: {
        app_title: '建材账本',
        // every icon, the operation log's too (its row is labelled "菜单图标")
        menu_icons_json: JSON.stringify({
          dashboard: 'fa-solid fa-gauge', sale: 'fa-solid fa-cart-plus', history: 'fa-solid fa-list', operations: 'fa-solid fa-clock-rotate-left', customers: 'fa-solid fa-users', settings: 'fa-solid fa-gear',
        }),
      },
    })
    // the item keys in the order the service expects
    expect(Object.keys(payload.orders[0].items[0])).toEqual([
      'product_id', 'sale_mode', 'quantity', 'unit_price', 'freight_amount', 'tare_weight_ton', 'gross_weight_ton',
    ])
  })

  it.each([
    ['a CR LF inside a note', '送货\r\n东门'],
    ['a lone CR', '甲\r乙'],
    ['control characters XML cannot carry', 'a\u0001b\u001fc\u007f'],
    ['a literal escape of the format', '编号_x000D_与_x005F_'],
    ['a tab and a line feed', '一\t二\n三'],
    ['markup characters', `<甲 & "乙"> '丙'`],
  ])('a note with %s reads back unchanged', async (_name, note) => {
    const bundle = restorableBundle()
    // The first order row is written by the workbook library, the later ones into its file directly.
    for (const order of bundle.data.orders) order.notes = note
    bundle.data.customers[0].notes = note
    const payload = await readBoth(await createExcelBackup(bundle))
    expect(payload.orders.map((o) => o.notes)).toEqual(bundle.data.orders.map(() => note))
    expect(payload.customers[0].notes).toBe(note)
  })

  it('changes neither the bytes nor the product list', async () => {
    const bytes = await workbookBytes(baseSheets())
    const copy = bytes.slice()
    const products = CATALOGUE.map((p) => ({ ...p }))
    await parseExcelBackup(bytes, products)
    expect(bytes).toEqual(copy)
    expect(products).toEqual(CATALOGUE)
  })

  it('leaves out brick rows and settings without their sheets; an empty brick sheet gives []', async () => {
    const plain = await parse(baseSheets())
    expect(Object.keys(plain)).toEqual(['customers', 'orders'])
    expect(plain.customers).toEqual([{ key: `张三${NUL}138`, name: '张三', phone: '138', address: '', notes: '' }])

    const sheets = { ...baseSheets(), 砖类价格区间: [['商品', '最小块数', '单价（元每块）']], 系统设置: [['配置项', '内容'], ['工具图标', 'x']] }
    const payload = await parse(sheets)
    expect(payload.brick_specs).toEqual([])
    expect(payload).not.toHaveProperty('settings')
  })

  it('matches customers by name and phone, falling back to the row without a phone, and keeps those no order names', async () => {
    const sheets = baseSheets()
    sheets.订单汇总.push(['A2', '2024-03-06', '张三', '139', '', '', ''], ['A3', '2024-03-07', '李四', '', '', '', ''])
    sheets.销售明细.push(detailRow({ 订单号: 'A2' }), detailRow({ 订单号: 'A3' }))
    sheets.客户资料 = [
      ['备注', '客户', '地址或工地', '电话'],
      ['无电话', '张三', '西城', ''],
      ['旧', '张三', '南城', '138'],
      ['新', '张三', '北城', '138'],
      ['', '无订单', '', ''],
    ]
    const { customers, orders } = await parse(sheets)
    expect(customers).toEqual([
      { key: `张三${NUL}138`, name: '张三', phone: '138', address: '北城', notes: '新' },
      { key: `张三${NUL}139`, name: '张三', phone: '139', address: '西城', notes: '无电话' },
      { key: `李四${NUL}`, name: '李四', phone: '', address: '', notes: '' },
      // then the sheet's own customers that no order names, in its order
      { key: `张三${NUL}`, name: '张三', phone: '', address: '西城', notes: '无电话' },
      { key: `无订单${NUL}`, name: '无订单', phone: '', address: '', notes: '' },
    ])
    expect(orders.map((o) => [o.status, o.payment_status])).toEqual([['confirmed', 'unpaid'], ['confirmed', 'paid'], ['confirmed', 'paid']])
  })

  it.each([
    ['2024/3/5', '2024-03-05 00:00:00'],
    ['2024-03-05 8:07', '2024-03-05 08:07:00'],
    ['2024-3-5T08:07:09', '2024-03-05 08:07:09'],
    ['2024-03-05T08:07:09+08:00', '2024-03-05 08:07:09'],
    ['2024-02-29', '2024-02-29 00:00:00'],
    [new Date(Date.UTC(2024, 2, 5, 23, 59, 1)), '2024-03-05 23:59:01'],
    ['March 5, 2024 10:00 UTC', '2024-03-05 10:00:00'],
  ])('reads the sale time %s', async (value, expected) => {
    const sheets = baseSheets()
    withSaleTime(value)(sheets)
    const { orders } = await parse(sheets)
    expect(orders[0].sold_at).toBe(expected)
  })

  it('reads numbers with separators, vehicles, weights and brick rows', async () => {
    const sheets = baseSheets()
    sheets.销售明细[1] = detailRow({ 数量: '1,234.5', 车型: '货车', '皮重（吨）': 0, '毛重（吨）': '3' })
    sheets.销售明细.push(detailRow({ 商品: '水洗砂', 商品编码: 'NOPE', 销售方式: '按车优惠含运费', 车型: '小车(3方)', '运费（元）': '0x10' }))
    sheets.砖类价格区间 = [
      ['最大块数', '商品', '单价（元每块）', '最小块数', '启用状态'],
      ['无上限', '红砖', 0.5, 1, '停用'],
      ['', '水泥砖', '1.2', '10', '启用'],
      [2000, '', '', '', ''],
    ]
    const { orders, brick_specs: bricks } = await parse(sheets)
    expect(orders[0].items).toEqual([
      { product_id: 1, sale_mode: 'ton', quantity: 1234.5, unit_price: 5, freight_amount: 0, vehicle_type: '', tare_weight_ton: 0, gross_weight_ton: 3 },
      { product_id: 1, sale_mode: 'vehicle_discount_with_freight', quantity: 2, unit_price: 5, freight_amount: 16, vehicle_type: 'small' },
    ])
    expect(bricks).toEqual([
      { product_code: 'RED_BRICK', min_quantity: 1, max_quantity: null, unit_price: 0.5, active: false },
      { product_code: 'CEMENT_BRICK', min_quantity: 10, max_quantity: null, unit_price: 1.2, active: true },
    ])
  })

  it('reads the title and the labelled icons, later rows winning', async () => {
    const sheets = {
      ...baseSheets(),
      系统设置: [
        ['配置项', '内容'],
        ['应用名称', '甲'],
        ['导出范围', 'ALL'],
        ['系统配置图标', 'fa-solid fa-gear'],
        ['仪表盘图标', 'fa-solid fa-a'],
        ['菜单图标', 'fa-solid fa-b'],
        ['仪表盘图标', 'fa-solid fa-c'],
        ['应用名称', ''],
        ['应用名称', '乙'],
      ],
    }
    const { settings } = await parse(sheets)
    expect(settings).toEqual({
      app_title: '乙',
      menu_icons_json: JSON.stringify({ settings: 'fa-solid fa-gear', dashboard: 'fa-solid fa-c', operations: 'fa-solid fa-b' }),
    })
  })

  const FAULTS = [
    ['no summary sheet', (s) => { delete s.订单汇总 }, '缺少“订单汇总”工作表'],
    ['no detail sheet', (s) => { delete s.销售明细 }, '缺少“销售明细”工作表'],
    ['a missing summary header', (s) => { s.订单汇总[0] = SUMMARY_HEAD.filter((h) => h !== '付款状态') }, '“订单汇总”缺少“付款状态”列'],
    ['a missing detail header', (s) => { s.销售明细[0] = DETAIL_HEAD.map((h) => (h === '运费（元）' ? '运费' : h)) }, '“销售明细”缺少“运费（元）”列'],
    ['a customer sheet without its header', (s) => { s.客户资料 = [['姓名']] }, '“客户资料”缺少“客户”列'],
    ['a formula in a header', (s) => { s.订单汇总[0][0] = { formula: '"订单"&"号"', result: '订单号' } }, '备份文件中不能包含公式'],
    ['a formula in a cell', (s) => { s.销售明细[1][5] = { formula: '1+1', result: 2 } }, '备份文件中不能包含公式'],
    ['a filtered export', (s) => { s.系统设置 = [['配置项', '内容'], ['导出范围', 'month_unpaid']]; delete s.订单汇总 }, '筛选导出的 Excel 不能用于全量恢复，请选择全量备份文件'],
    ['a settings sheet without its headers', (s) => { s.系统设置 = [['配置项']] }, '“系统设置”缺少“内容”列'],
    ['a duplicate order number', (s) => { s.订单汇总.push([...s.订单汇总[1]]) }, '订单汇总中存在重复订单号：A1'],
    ['an order without customer', (s) => { s.订单汇总[1][2] = '' }, '订单 A1 未填写客户'],
    ['an empty sale time', withSaleTime('  '), '销售时间不能为空'],
    ['no real date', withSaleTime('2024-02-30 08:00'), '销售时间格式无效：2024-02-30 08:00'],
    ['an unreadable sale time', withSaleTime('昨天'), '销售时间格式无效：昨天'],
    ['no orders', (s) => { s.订单汇总 = [SUMMARY_HEAD, ['', '2024-01-01', '张三']] }, '备份文件中没有订单数据'],
    ['an item of an unknown order', withDetail({ 订单号: 'B9' }), '销售明细中的订单号未出现在订单汇总中：B9'],
    ['an unknown product code and name', withDetail({ 商品: '钢筋', 商品编码: 'STEEL' }), '找不到商品：STEEL'],
    ['an unknown product name', withDetail({ 商品: '钢筋', 商品编码: '' }), '找不到商品：钢筋'],
    ['an unknown sale mode', withDetail({ 销售方式: '按斤' }), '订单 A1 的销售方式无法识别：按斤'],
    ['a vehicle mode with an unknown vehicle', withDetail({ 销售方式: '按车销售含运费', 车型: '货车' }), '订单 A1 的车型无法识别'],
    ['a vehicle mode without vehicle', withDetail({ 销售方式: '按车销售含运费' }), '订单 A1 的车型无法识别'],
    ['an empty quantity', withDetail({ 数量: '' }), '订单 A1 的数量不能为空'],
    ['a zero quantity', withDetail({ 数量: 0 }), '订单 A1 的数量格式无效'],
    ['a negative quantity', withDetail({ 数量: -1 }), '订单 A1 的数量格式无效'],
    ['an empty unit price', withDetail({ '单价（元）': null }), '订单 A1 的单价不能为空'],
    ['a text as unit price', withDetail({ '单价（元）': '五元' }), '订单 A1 的单价格式无效'],
    ['a negative freight', withDetail({ '运费（元）': -5 }), '订单 A1 的运费格式无效'],
    ['an infinite tare', withDetail({ '皮重（吨）': 'Infinity', '毛重（吨）': 1 }), '订单 A1 的皮重格式无效'],
    ['tare without gross', withDetail({ '皮重（吨）': 1 }), '订单 A1 的皮重和毛重必须同时填写'],
    ['an order without items', (s) => { s.订单汇总.push(['A2', '2024-01-01', '李四']) }, '订单 A2 没有销售明细'],
    ['a brick row of a product that is no brick', (s) => { s.砖类价格区间 = [['商品', '最小块数', '单价（元每块）'], ['水洗砂', 1, 1]] }, '找不到砖类商品：水洗砂'],
    ['a brick row below one piece', (s) => { s.砖类价格区间 = [['商品', '最小块数', '单价（元每块）'], ['红砖', 0, 1]] }, '最小块数格式无效'],
    ['a brick row without price', (s) => { s.砖类价格区间 = [['商品', '最小块数', '单价（元每块）'], ['红砖', 1, '']] }, '砖类单价不能为空'],
    ['a brick row with a bad maximum', (s) => { s.砖类价格区间 = [['商品', '最小块数', '最大块数', '单价（元每块）'], ['红砖', 1, '很多', 1]] }, '最大块数格式无效'],
  ]

  it.each(FAULTS)('refuses %s', async (_name, mutate, message) => {
    const sheets = baseSheets()
    mutate(sheets)
    const err = await failure(sheets)
    expect(err.message).toBe(message)
    expect(err.code).toBe(INVALID_EXCEL_BACKUP)
  })

  it.each([[[]], [null]])('refuses an empty product list %j', async (products) => {
    const err = await failure(baseSheets(), products)
    expect([err.message, err.code]).toEqual(['无法读取商品目录，请检查网络后重试', INVALID_EXCEL_BACKUP])
  })

  it('refuses bytes that are no workbook with a message of its own', async () => {
    const err = await parseExcelBackup(new TextEncoder().encode('not a workbook'), CATALOGUE).catch((e) => e)
    expect(err).toBeInstanceOf(Error)
    expect([err.message, err.code]).toEqual(['文件不是有效的 Excel 工作簿（找不到压缩包的目录），可能已损坏或没有下载完整', INVALID_EXCEL_BACKUP])
  })
})

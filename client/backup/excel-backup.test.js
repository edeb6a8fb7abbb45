import { describe, expect, it, vi } from 'vitest'
import ExcelJS from 'exceljs'
import { createExcelBackup } from './excel-backup.js'
import { emptyBundle, fixtureBundle } from './fixtures.js'
import { createWorkbookWriter } from './workbook-writer.js'
import { joinBytes } from './bytes.js'
import { wholeText, zipEntries } from './zip-entries.js'

// The page loads the browser bundle; under Node the same API comes from the Node build.
vi.mock('exceljs/dist/exceljs.min.js', () => import('exceljs'))

async function roundTrip(bundle) {
  const bytes = await createExcelBackup(bundle)
  const workbook = new ExcelJS.Workbook()
  await workbook.xlsx.load(bytes)
  return { bytes, workbook }
}

function rows(sheet) {
  const out = []
  const width = sheet.columnCount // a getter that walks every row
  sheet.eachRow({ includeEmpty: true }, (row) => {
    const values = []
    for (let c = 1; c <= width; c++) {
      const v = row.getCell(c).value
      values.push(v === undefined ? null : v)
    }
    out.push(values)
  })
  return out
}

const SHEETS = {
  订单汇总: [
    ['订单号', 27], ['销售时间', 23], ['客户', 20], ['联系电话', 20], ['付款状态', 12],
    ['订单状态', 12], ['商品金额（元）', 20, '0.00'], ['运费（元）', 16, '0.00'],
    ['订单总额（元）', 20, '0.00'], ['备注', 40],
  ],
  销售明细: [
    ['订单号', 27], ['销售时间', 23], ['客户', 20], ['商品', 16], ['商品编码', 18],
    ['销售方式', 24], ['车型', 12], ['数量', 14, '0.###'], ['单位', 10],
    ['单价（元）', 16, '0.00'], ['运费（元）', 16, '0.00'], ['明细金额（元）', 20, '0.00'],
    ['皮重（吨）', 16, '0.###'], ['毛重（吨）', 16, '0.###'], ['净重（吨）', 16, '0.###'],
    ['统计重量（吨）', 20, '0.###'], ['付款状态', 12],
  ],
  客户资料: [['客户', 22], ['电话', 22], ['地址或工地', 40], ['备注', 40]],
  商品资料: [['商品', 20], ['商品编码', 18], ['分类', 16], ['默认单位', 14]],
  商品规格: [
    ['商品', 20], ['规格', 28], ['单位', 12], ['容量（方）', 16, '0.###'],
    ['方转吨系数', 18, '0.###'], ['启用状态', 12],
  ],
  砖类价格区间: [
    ['商品', 20], ['最小块数', 16, '0'], ['最大块数', 16], ['单价（元每块）', 20, '0.00'], ['启用状态', 12],
  ],
  系统设置: [['配置项', 24], ['内容', 60]],
}

describe('createExcelBackup', () => {
  it('writes an xlsx container and leaves the bundle untouched', async () => {
    const bundle = fixtureBundle()
    const { bytes, workbook } = await roundTrip(bundle)
    expect(bytes).toBeInstanceOf(Uint8Array)
    expect([bytes[0], bytes[1]]).toEqual([0x50, 0x4b])
    expect(workbook.creator).toBe('Quillory')
    expect(bundle).toEqual(fixtureBundle())
  })

  it('lays out every sheet: order, headers, widths, formats, style, frozen row', async () => {
    const { workbook } = await roundTrip(fixtureBundle())
    expect(workbook.worksheets.map((s) => s.name)).toEqual(Object.keys(SHEETS))
    for (const [name, columns] of Object.entries(SHEETS)) {
      const sheet = workbook.getWorksheet(name)
      expect(sheet.views[0], name).toMatchObject({ state: 'frozen', xSplit: 0, ySplit: 1 })
      const head = sheet.getRow(1)
      expect(head.height, name).toBe(26)
      columns.forEach(([header, width, numFmt], i) => {
        const cell = head.getCell(i + 1)
        expect(cell.value, name).toBe(header)
        expect(cell.font, name).toMatchObject({ bold: true, color: { argb: 'FFFFFFFF' } })
        expect(cell.fill, name).toMatchObject({ type: 'pattern', pattern: 'solid', fgColor: { argb: 'FF3B4F6B' } })
        expect(sheet.getColumn(i + 1).width, `${name} ${header}`).toBe(width)
        if (sheet.rowCount > 1) {
          expect(sheet.getRow(2).getCell(i + 1).numFmt, `${name} ${header}`).toBe(numFmt)
        }
      })
    }
  })

  it('writes the orders sheet with labels, numbers and time texts', async () => {
    const { workbook } = await roundTrip(fixtureBundle())
    const sheet = workbook.getWorksheet('订单汇总')
    expect(rows(sheet).slice(1)).toEqual([
      ['SO-0001', '2024-03-05 08:07:09', '张三', '13800000000', '未付款', '已确认', 12.5, 30, 42.5, '混装'],
      ['SO-0002', '2024-03-06 09:00', '李四', '', '已付款', '其他', null, null, null, ''],
      ['SO-0003', '2024-03-07 10:11', '王五', '13900000000', '已付款', '已取消', 1000, 0, 1000, ''],
    ])
    expect(sheet.autoFilter).toBe('A1:J4')
  })

  it('writes one item row per order line and copies weights as sent', async () => {
    const { workbook } = await roundTrip(fixtureBundle())
    const sheet = workbook.getWorksheet('销售明细')
    expect(rows(sheet).slice(1)).toEqual([
      ['SO-0001', '2024-03-05 08:07:09', '张三', '水洗砂', 'WASHED_SAND', '按吨过磅', '', 2.345, '吨',
        5, 30, 11.725, 10.1, 12.445, 2.345, 2.345, '未付款'],
      ['SO-0001', '2024-03-05 08:07:09', '张三', '水泥425', 'CEMENT_425', '按吨销售', '', 1, '吨',
        0.775, null, 0.775, null, null, null, 1, '未付款'],
      // Only the older kilogram weight: the weight cells stay empty.
      ['SO-0002', '2024-03-06 09:00', '李四', '石子1-3', 'STONE_1_3', '按车销售含运费', '大车（8方）', 1, '车',
        null, null, null, null, null, null, null, '已付款'],
      ['SO-0002', '2024-03-06 09:00', '李四', '神秘', 'MYSTERY', '其他', '', null, '',
        null, null, null, null, null, null, null, '已付款'],
      ['SO-0003', '2024-03-07 10:11', '王五', '红砖', 'RED_BRICK', '按块销售', '小车（3方）', 2000, '块',
        0.5, null, 1000, null, null, null, 0, '已付款'],
    ])
    expect(sheet.autoFilter).toBe('A1:Q6')
  })

  it('writes every row of a ledger longer than one piece of the sheet file', async () => {
    const bundle = fixtureBundle()
    const [first] = bundle.data.orders
    bundle.data.orders = Array.from({ length: 2100 }, (_, i) => ({
      ...first,
      order_no: `SO-${i}`,
      notes: i % 2 ? '' : `备注 ${i % 7}`,
      items: first.items.map((item, k) => ({ ...item, quantity: String(i + k / 10) })),
    }))
    const { workbook } = await roundTrip(bundle)
    const orders = workbook.getWorksheet('订单汇总')
    expect(orders.autoFilter).toBe('A1:J2101')
    const orderRowsRead = rows(orders)
    expect(orderRowsRead).toHaveLength(2101)
    expect(orderRowsRead[2100]).toEqual(['SO-2099', '2024-03-05 08:07:09', '张三', '13800000000', '未付款', '已确认', 12.5, 30, 42.5, ''])
    expect(orderRowsRead.slice(1).map((r) => r[9])).toEqual(bundle.data.orders.map((o) => o.notes))
    const items = workbook.getWorksheet('销售明细')
    expect(items.autoFilter).toBe('A1:Q4201')
    const itemRowsRead = rows(items)
    expect(itemRowsRead).toHaveLength(4201)
    expect(itemRowsRead.slice(1).map((r) => r[7])).toEqual(bundle.data.orders.flatMap((_, i) => [i, i + 0.1]))
    expect(items.getRow(4201).getCell(8).numFmt).toBe('0.###')
    expect(workbook.getWorksheet('系统设置').getCell('B4').value).toBe(2100)
  })

  it('writes customers, products, product specs and brick price rows', async () => {
    const { workbook } = await roundTrip(fixtureBundle())
    expect(rows(workbook.getWorksheet('客户资料')).slice(1)).toEqual([
      ['张三', '13800000000', '东城工地', '老客户'],
      ['李四', '', '', ''],
    ])
    expect(rows(workbook.getWorksheet('商品资料')).slice(1)).toEqual([
      ['旧名', 'WASHED_SAND', '砂石类', '吨'],
      ['水洗砂', 'WASHED_SAND', '砂石类', '方'],
      ['水泥425', 'CEMENT_425', '水泥', '袋'],
      ['红砖', 'RED_BRICK', '砖类', '块'],
      ['玻璃', 'GLASS', '其他', ''],
    ])
    // The later of two products with one code names it; an unknown code gives no name.
    expect(rows(workbook.getWorksheet('商品规格')).slice(1)).toEqual([
      ['水洗砂', '大车', '车', 8, 1.5, '启用'],
      ['', '散装', '方', null, 1.45, '停用'],
      ['水泥425', '袋装', '袋', null, null, '停用'],
    ])
    const bricks = workbook.getWorksheet('砖类价格区间')
    expect(rows(bricks).slice(1)).toEqual([
      ['红砖', 1, 4999, 0.55, '启用'],
      ['红砖', 5000, '无上限', 0.5, '启用'],
      ['', 1, '无上限', 1, '停用'],
    ])
    expect(bricks.autoFilter).toBe('A1:E4')
  })

  it('writes the settings rows, the menu-icon rows and the logo', async () => {
    const { workbook } = await roundTrip(fixtureBundle())
    const sheet = workbook.getWorksheet('系统设置')
    expect(rows(sheet)).toEqual([
      ['配置项', '内容'],
      ['应用名称', '建材账本'],
      ['备份生成时间（北京时间）', '2024/3/5 08:07:09'],
      ['订单总数', 3],
      ['导出范围', 'all'],
      ['砂石换算', '1方 = 1.5吨'],
      ['金额说明', '订单汇总每笔订单只计一次，混装商品分别列在销售明细中。'],
      ['仪表盘图标', 'fa-solid fa-gauge'],
      ['销售记账图标', 'fa-solid fa-cart-plus'],
      ['销售记录图标', 'fa-solid fa-list'],
      ['菜单图标', 'fa-solid fa-clock-rotate-left'],
      ['客户管理图标', 'fa-solid fa-users'],
      ['系统配置图标', 'fa-solid fa-gear'],
    ])
    expect(sheet.autoFilter).toBe('A1:B7')
    const images = sheet.getImages()
    expect(images).toHaveLength(1)
    // Column B, one empty row after the 13 written rows (zero-based row 14).
    expect(images[0].range.tl.nativeCol).toBe(1)
    expect(images[0].range.tl.nativeRow).toBe(14)
    expect(images[0].range.ext).toEqual({ width: 96, height: 96 })
    expect(workbook.getImage(images[0].imageId).extension).toBe('png')
  })

  it.each([
    ['data:image/jpeg;base64,', 'jpeg'],
    ['data:image/jpg;base64,', 'jpeg'],
    ['data:image/gif;base64,', null],
    ['data:image/svg+xml;base64,', null],
    ['DATA:IMAGE/PNG;base64,', null],
    ['not a data url', null],
  ])('logo %s gives picture type %s', async (prefix, extension) => {
    const bundle = fixtureBundle()
    bundle.data.settings.logo_data_url = prefix + 'iVBORw0KGgo='
    const { workbook } = await roundTrip(bundle)
    const images = workbook.getWorksheet('系统设置').getImages()
    if (extension === null) {
      expect(images).toHaveLength(0)
    } else {
      expect(workbook.getImage(images[0].imageId).extension).toBe(extension)
    }
  })

  it('still writes all seven sheets for an empty ledger', async () => {
    const { workbook } = await roundTrip(emptyBundle())
    expect(workbook.worksheets).toHaveLength(7)
    for (const name of ['订单汇总', '销售明细', '客户资料', '商品规格', '砖类价格区间']) {
      const sheet = workbook.getWorksheet(name)
      expect(sheet.rowCount, name).toBe(1)
      expect(sheet.autoFilter, name).toMatch(/^A1:[A-Z]1$/)
    }
    const settings = rows(workbook.getWorksheet('系统设置'))
    expect(settings).toHaveLength(7)
    expect(settings[1]).toEqual(['应用名称', ''])
    // An unreadable generation time is written as it came.
    expect(settings[2]).toEqual(['备份生成时间（北京时间）', 'not a date'])
    expect(settings[3]).toEqual(['订单总数', 0])
    expect(settings[4]).toEqual(['导出范围', 'all'])
    expect(workbook.getWorksheet('系统设置').getImages()).toHaveLength(0)
  })

  // The service's JSON may write a number in any form; its cell holds what
  // the script writes of the value, whether or not the text is copied.
  it('writes a number of the bundle as the script writes its value, whatever its form in the JSON', async () => {
    const forms = ['0', '-0', '7', '-0.5', '12.50', '0.000001', '0.0000001', '1e21', '1E3', '2.5e-3', '100',
      '123456789012345678', '1234567890.12345', '0.1', '-12.345', '1000000000000000000000']
    const bundle = fixtureBundle()
    const [first] = bundle.data.orders
    const orders = forms.map((form, i) => JSON.stringify({ ...first, order_no: `SO-${i}`, items: [first.items[0]] })
      .replace(/"quantity":[^,]+/, `"quantity":${form}`))
    const writer = createWorkbookWriter()
    await writer.addOrders(new TextEncoder().encode(orders.join(',')))
    const bytes = joinBytes(await writer.finish(bundle))
    const xml = await wholeText(bytes, zipEntries(bytes).get('xl/worksheets/sheet2.xml'))
    const quantities = [...xml.matchAll(/<c r="H(\d+)"[^>]*><v>([^<]*)<\/v><\/c>/g)].map((m) => m[2])
    expect(quantities).toEqual(forms.map((form) => String(Number(form))))
  })

  it('keeps the service export scope', async () => {
    const bundle = fixtureBundle()
    bundle.meta.export_scope = 'month'
    const { workbook } = await roundTrip(bundle)
    expect(workbook.getWorksheet('系统设置').getCell('B5').value).toBe('month')
  })

  it.each([
    ['meta missing', (b) => delete b.meta],
    ['orders missing', (b) => delete b.data.orders],
    ['customers missing', (b) => delete b.data.customers],
    ['product specs missing', (b) => delete b.data.product_specs],
    ['an order without items', (b) => delete b.data.orders[1].items],
    ['settings missing', (b) => delete b.data.settings],
    ['menu icons not JSON', (b) => (b.data.settings.menu_icons_json = '{oops')],
    ['menu icons null', (b) => (b.data.settings.menu_icons_json = 'null')],
  ])('rejects with the run-time error when %s', async (_, breakIt) => {
    const bundle = fixtureBundle()
    breakIt(bundle)
    await expect(createExcelBackup(bundle)).rejects.toBeInstanceOf(Error)
  })
})

// Backup workbook writer: turns one backup bundle into the seven-sheet .xlsx
// that the restore reader takes back. It is itself loaded on first use (in
// the backup worker, or on the page), and brings the workbook library along.
import * as excelJsModule from 'exceljs/dist/exceljs.min.js'
import { appendSheetRows } from './sheet-stream.js'

function excelJs() {
  const lib = excelJsModule.Workbook ? excelJsModule : excelJsModule.default
  if (!lib || !lib.Workbook) throw new Error('ExcelJS did not load')
  return lib
}

const HEADER_FONT = { bold: true, color: { argb: 'FFFFFFFF' } }
const HEADER_FILL = { type: 'pattern', pattern: 'solid', fgColor: { argb: 'FF3B4F6B' } }

const SALE_MODE_LABELS = {
  ton: '按吨销售',
  ton_plus_freight: '按吨过磅加运费',
  volume_with_freight: '按方销售含运费',
  vehicle_with_freight: '按车销售含运费',
  volume_discount_with_freight: '按方优惠含运费',
  vehicle_discount_with_freight: '按车优惠含运费',
  bag: '按袋销售',
  piece: '按块销售',
}
const UNIT_LABELS = { ton: '吨', m3: '方', vehicle: '车', bag: '袋', piece: '块' }
const CATEGORY_LABELS = { aggregate: '砂石类', cement: '水泥', brick: '砖类' }
const STATUS_LABELS = { confirmed: '已确认', completed: '已完成', cancelled: '已取消', draft: '草稿' }
const VEHICLE_LABELS = { large: '大车（8方）', small: '小车（3方）' }
const MENU_LABELS = {
  dashboard: '仪表盘',
  sale: '销售记账',
  history: '销售记录',
  customers: '客户管理',
  settings: '系统配置',
}
const LOGO_PATTERN = /^data:image\/(png|jpeg|jpg);base64,/

const own = (table, key) => (Object.hasOwn(table, key) ? table[key] : undefined)

// A CR (which every XML reader folds into the LF after it) and the control
// characters XML cannot carry travel in the workbook's own _xHHHH_ escape; a
// literal _xHHHH_ gets its underscore escaped, so every text reads back as sent.
const UNSAFE_TEXT = /[\x00-\x08\x0B-\x1F\x7F]|_x[0-9A-Fa-f]{4}_/g

function escapeText(match) {
  if (match.length > 1) return '_x005F' + match
  return '_x' + match.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0') + '_'
}

function text(value) {
  return value === undefined || value === null ? '' : String(value).replace(UNSAFE_TEXT, escapeText)
}

function number(value) {
  if (value === undefined || value === null) return null
  const n = Number(value)
  // A non-finite value would be written as a cell Excel refuses to open.
  return Number.isFinite(n) ? n : null
}

function timeText(value) {
  return text(value).replace('T', ' ').replace(/Z$/, '')
}

const saleModeLabel = (item) =>
  item.sale_mode === 'ton' && item.category === 'aggregate'
    ? '按吨过磅'
    : own(SALE_MODE_LABELS, item.sale_mode) ?? '其他'
const unitLabel = (unit) => own(UNIT_LABELS, unit) ?? ''
const categoryLabel = (category) => own(CATEGORY_LABELS, category) ?? '其他'
const statusLabel = (status) => own(STATUS_LABELS, status) ?? '其他'
const paymentLabel = (payment) => (payment === 'unpaid' ? '未付款' : '已付款')
const vehicleLabel = (vehicle) => own(VEHICLE_LABELS, vehicle) ?? ''
const activeLabel = (active) => (active === true ? '启用' : '停用')

function beijingTime(value) {
  const date = value === undefined || value === null ? null : new Date(value)
  if (!date || Number.isNaN(date.getTime())) return text(value)
  return date.toLocaleString('zh-CN', { timeZone: 'Asia/Shanghai' })
}

function addSheet(workbook, name, columns, rows) {
  const sheet = workbook.addWorksheet(name, {
    views: [{ state: 'frozen', xSplit: 0, ySplit: 1 }],
  })
  sheet.columns = columns.map(([header, width, numFmt]) => ({
    header,
    width,
    style: numFmt ? { numFmt } : {},
  }))
  sheet.addRows(rows)
  const head = sheet.getRow(1)
  head.font = HEADER_FONT
  head.fill = HEADER_FILL
  head.height = 26
  sheet.autoFilter = {
    from: { row: 1, column: 1 },
    to: { row: Math.max(1, sheet.rowCount), column: columns.length },
  }
  return sheet
}

function* orderRows(orders) {
  for (const o of orders) {
    yield [
      text(o.order_no),
      timeText(o.sold_at),
      text(o.customer_name),
      text(o.customer_phone),
      paymentLabel(o.payment_status),
      statusLabel(o.status),
      number(o.subtotal),
      number(o.freight_total),
      number(o.total_amount),
      text(o.notes),
    ]
  }
}

function* itemRows(orders) {
  for (const o of orders) {
    const orderNo = text(o.order_no)
    const soldAt = timeText(o.sold_at)
    const customer = text(o.customer_name)
    const payment = paymentLabel(o.payment_status)
    for (const item of o.items) {
      yield [
        orderNo,
        soldAt,
        customer,
        text(item.product_name),
        text(item.product_code),
        saleModeLabel(item),
        vehicleLabel(item.vehicle_type),
        number(item.quantity),
        unitLabel(item.quantity_unit),
        number(item.unit_price),
        number(item.freight_amount),
        number(item.line_amount),
        number(item.tare_weight_ton),
        number(item.gross_weight_ton),
        number(item.net_weight_ton),
        number(item.stat_ton),
        payment,
      ]
    }
  }
}

export async function createExcelBackup(bundle) {
  const { meta, data } = bundle
  const { orders, customers, products, product_specs: specs, brick_specs: bricks, settings } = data
  const productNames = new Map(products.map((p) => [p.code, p.name]))
  const productName = (code) => text(productNames.get(code))
  const menuIcons = JSON.parse(settings.menu_icons_json || '{}')
  const generatedAt = beijingTime(meta.generated_at)
  const exportScope = text(meta.export_scope) || 'all'
  const iconRows = Object.entries(menuIcons).map(([key, icon]) => [
    (own(MENU_LABELS, key) ?? '菜单') + '图标',
    text(icon),
  ])

  const workbook = new (excelJs().Workbook)()
  workbook.creator = 'Quillory'

  // ExcelJS holds the first data row of each ledger-sized sheet; the rest
  // is written into its file after (see sheet-stream.js).
  // Rows are made as they are written, so no sheet's worth of them is held.
  const ledgerSheets = []
  const ledgerSheet = (name, columns, count, rows) => {
    const first = rows.next()
    const sheet = addSheet(workbook, name, columns, first.done ? [] : [first.value])
    ledgerSheets.push({ id: sheet.id, width: columns.length, written: sheet.rowCount, count: Math.max(0, count - 1), rows })
  }

  ledgerSheet(
    '订单汇总',
    [
      ['订单号', 27],
      ['销售时间', 23],
      ['客户', 20],
      ['联系电话', 20],
      ['付款状态', 12],
      ['订单状态', 12],
      ['商品金额（元）', 20, '0.00'],
      ['运费（元）', 16, '0.00'],
      ['订单总额（元）', 20, '0.00'],
      ['备注', 40],
    ],
    orders.length,
    orderRows(orders),
  )

  ledgerSheet(
    '销售明细',
    [
      ['订单号', 27],
      ['销售时间', 23],
      ['客户', 20],
      ['商品', 16],
      ['商品编码', 18],
      ['销售方式', 24],
      ['车型', 12],
      ['数量', 14, '0.###'],
      ['单位', 10],
      ['单价（元）', 16, '0.00'],
      ['运费（元）', 16, '0.00'],
      ['明细金额（元）', 20, '0.00'],
      ['皮重（吨）', 16, '0.###'],
      ['毛重（吨）', 16, '0.###'],
      ['净重（吨）', 16, '0.###'],
      ['统计重量（吨）', 20, '0.###'],
      ['付款状态', 12],
    ],
    orders.reduce((n, o) => n + o.items.length, 0),
    itemRows(orders),
  )

  addSheet(
    workbook,
    '客户资料',
    [
      ['客户', 22],
      ['电话', 22],
      ['地址或工地', 40],
      ['备注', 40],
    ],
    customers.map((c) => [text(c.name), text(c.phone), text(c.address), text(c.notes)]),
  )

  addSheet(
    workbook,
    '商品资料',
    [
      ['商品', 20],
      ['商品编码', 18],
      ['分类', 16],
      ['默认单位', 14],
    ],
    products.map((p) => [text(p.name), text(p.code), categoryLabel(p.category), unitLabel(p.default_unit)]),
  )

  addSheet(
    workbook,
    '商品规格',
    [
      ['商品', 20],
      ['规格', 28],
      ['单位', 12],
      ['容量（方）', 16, '0.###'],
      ['方转吨系数', 18, '0.###'],
      ['启用状态', 12],
    ],
    specs.map((s) => [
      productName(s.product_code),
      text(s.label),
      unitLabel(s.quantity_unit),
      number(s.capacity_m3),
      number(s.conversion_factor),
      activeLabel(s.active),
    ]),
  )

  addSheet(
    workbook,
    '砖类价格区间',
    [
      ['商品', 20],
      ['最小块数', 16, '0'],
      ['最大块数', 16],
      ['单价（元每块）', 20, '0.00'],
      ['启用状态', 12],
    ],
    bricks.map((b) => [
      productName(b.product_code),
      number(b.min_quantity),
      b.max_quantity === undefined || b.max_quantity === null ? '无上限' : number(b.max_quantity),
      number(b.unit_price),
      activeLabel(b.active),
    ]),
  )

  const settingsSheet = addSheet(
    workbook,
    '系统设置',
    [
      ['配置项', 24],
      ['内容', 60],
    ],
    [
      ['应用名称', text(settings.app_title)],
      ['备份生成时间（北京时间）', generatedAt],
      ['订单总数', orders.length],
      ['导出范围', exportScope],
      ['砂石换算', '1方 = 1.5吨'],
      ['金额说明', '订单汇总每笔订单只计一次，混装商品分别列在销售明细中。'],
    ],
  )
  settingsSheet.addRows(iconRows)

  const logo = settings.logo_data_url
  if (typeof logo === 'string' && LOGO_PATTERN.test(logo)) {
    const imageId = workbook.addImage({
      base64: logo,
      extension: logo.startsWith('data:image/png') ? 'png' : 'jpeg',
    })
    settingsSheet.addImage(imageId, {
      tl: { col: 1, row: settingsSheet.rowCount + 1 },
      ext: { width: 96, height: 96 },
    })
  }

  const buffer = await workbook.xlsx.writeBuffer()
  const view =
    buffer instanceof ArrayBuffer
      ? new Uint8Array(buffer)
      : new Uint8Array(buffer.buffer, buffer.byteOffset, buffer.byteLength)
  const rest = ledgerSheets.filter((s) => s.count > 0)
  return rest.length ? appendSheetRows(view, rest) : view.slice()
}

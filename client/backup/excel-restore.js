// Backup workbook reader: turns a full backup workbook into the body of the
// Excel restore request. It stops at the first fault, so nothing half-read
// is ever sent. The rules read a "book" (`sheet(name)` → its header cells
// and its data rows in batches); the workbook is read row by row from its zip
// (workbook-stream.js), or by ExcelJS where that reader does not know its
// form. ExcelJS is only fetched then.
import { NotStreamable, openStreamedBook } from './workbook-stream.js'

export const INVALID_EXCEL_BACKUP = 'INVALID_EXCEL_BACKUP'

export class ExcelBackupError extends Error {
  constructor(message) {
    super(message)
    this.name = 'ExcelBackupError'
    this.code = INVALID_EXCEL_BACKUP
  }
}

const fail = (message) => {
  throw new ExcelBackupError(message)
}

async function loadExcelJs() {
  const mod = await import('exceljs/dist/exceljs.min.js')
  const lib = mod.Workbook ? mod : mod.default
  if (!lib || !lib.Workbook) throw new Error('ExcelJS did not load')
  return lib
}

const SALE_MODES = new Map([
  ['按吨过磅', 'ton'],
  ['按吨销售', 'ton'],
  ['按吨过磅加运费', 'ton_plus_freight'],
  ['按吨过磅 + 运费', 'ton_plus_freight'],
  ['按方销售含运费', 'volume_with_freight'],
  ['按车销售含运费', 'vehicle_with_freight'],
  ['按方优惠含运费', 'volume_discount_with_freight'],
  ['按车优惠含运费', 'vehicle_discount_with_freight'],
  ['按袋销售', 'bag'],
  ['按块销售', 'piece'],
])
const STATUSES = new Map([
  ['草稿', 'draft'],
  ['已确认', 'confirmed'],
  ['已完成', 'completed'],
  ['已取消', 'cancelled'],
])
const VEHICLES = new Map([
  ['大车', 'large'],
  ['大车（8方）', 'large'],
  ['大车(8方)', 'large'],
  ['小车', 'small'],
  ['小车（3方）', 'small'],
  ['小车(3方)', 'small'],
])
const ICON_LABELS = new Map([
  ['仪表盘', 'dashboard'],
  ['销售记账', 'sale'],
  ['销售记录', 'history'],
  ['客户管理', 'customers'],
  ['系统配置', 'settings'],
])

// The smallest positive step of a double at 1, so that a quantity of 0 fails.
const POSITIVE = 2 ** -52

function isFormula(value) {
  return value !== null && typeof value === 'object' && ('formula' in value || 'sharedFormula' in value)
}

export function cellText(value) {
  if (isFormula(value)) fail('备份文件中不能包含公式')
  if (value === null || value === undefined) return ''
  if (value instanceof Date) return value.toISOString()
  if (typeof value === 'object') {
    if (Array.isArray(value.richText)) return value.richText.map((part) => part.text ?? '').join('').trim()
    if ('text' in value) return String(value.text ?? '').trim()
    if ('error' in value) return String(value.error ?? '').trim()
  }
  return String(value).trim()
}

function cellNumber(text, label, { required = false, min = 0 } = {}) {
  if (text === '') {
    if (required) fail(`${label}不能为空`)
    return undefined
  }
  const n = Number(text.replaceAll(',', ''))
  if (!Number.isFinite(n) || n < min) fail(`${label}格式无效`)
  return n
}

// ExcelJS's document as a book: a data row is its cell values by column
// (a merged cell's the value of the range's first).
function excelJsBook(workbook) {
  return {
    sheet(name) {
      const sheet = workbook.getWorksheet(name)
      if (!sheet) return undefined
      return {
        headerCells() {
          const cells = []
          sheet.getRow(1).eachCell({ includeEmpty: false }, (cell, col) => cells.push([col, cell.value]))
          return cells
        },
        // The document holds every row already: one batch.
        *batches() {
          yield (function* rows() {
            for (let r = 2; r <= sheet.rowCount; r++) yield sheet.getRow(r).values
          })()
        },
      }
    },
  }
}

// A sheet with its header map; `text(row, header)` reads one cell of a data row.
async function sheetWithHeaders(book, name, required) {
  const sheet = book.sheet(name)
  if (!sheet) fail(`缺少“${name}”工作表`)
  const columns = new Map()
  for (const [col, value] of await sheet.headerCells()) {
    const header = cellText(value)
    if (header) columns.set(header, col)
  }
  const missing = required.find((header) => !columns.has(header))
  if (missing !== undefined) fail(`“${name}”缺少“${missing}”列`)
  return {
    batches: () => sheet.batches(),
    text(row, header) {
      const col = columns.get(header)
      return col === undefined ? '' : cellText(row[col])
    },
  }
}

const pad = (digits) => String(digits).padStart(2, '0')
const SALE_TIME = /^(\d{4})[-/](\d{1,2})[-/](\d{1,2})(?:[ T](\d{1,2}):(\d{2})(?::(\d{2}))?)?/

function isCalendarDate(year, month, day) {
  if (month < 1 || month > 12 || day < 1) return false
  return day <= new Date(Date.UTC(year, month, 0)).getUTCDate()
}

export function saleTime(raw) {
  const text = raw.trim()
  if (text === '') fail('销售时间不能为空')
  const match = SALE_TIME.exec(text)
  if (match) {
    const [, year, month, day, hour, minute, second] = match
    if (!isCalendarDate(Number(year), Number(month), Number(day))) fail(`销售时间格式无效：${text}`)
    return `${year}-${pad(month)}-${pad(day)} ${pad(hour ?? '00')}:${minute ?? '00'}:${second ?? '00'}`
  }
  const parsed = new Date(text)
  if (Number.isNaN(parsed.getTime())) fail(`销售时间格式无效：${text}`)
  return parsed.toISOString().slice(0, 19).replace('T', ' ')
}

async function exportScope(book) {
  if (!book.sheet('系统设置')) return
  const sheet = await sheetWithHeaders(book, '系统设置', ['配置项', '内容'])
  for await (const rows of sheet.batches()) for (const row of rows) {
    if (sheet.text(row, '配置项') !== '导出范围') continue
    const scope = sheet.text(row, '内容').toLowerCase()
    if (scope !== '' && scope !== 'all') fail('筛选导出的 Excel 不能用于全量恢复，请选择全量备份文件')
    return
  }
}

function productLookups(products) {
  if (!Array.isArray(products) || products.length === 0) fail('无法读取商品目录，请检查网络后重试')
  const byName = new Map()
  const byCode = new Map()
  for (const product of products) {
    byName.set(String(product.name), product)
    if (product.code !== undefined && product.code !== null) byCode.set(String(product.code), product)
  }
  return { byName, byCode }
}

async function workbookCustomers(book) {
  const entries = new Map()
  if (!book.sheet('客户资料')) return entries
  const sheet = await sheetWithHeaders(book, '客户资料', ['客户'])
  for await (const rows of sheet.batches()) for (const row of rows) {
    const name = sheet.text(row, '客户')
    if (name === '') continue
    const phone = sheet.text(row, '电话')
    entries.set(`${name}\u0000${phone}`, {
      name,
      phone,
      address: sheet.text(row, '地址或工地'),
      notes: sheet.text(row, '备注'),
    })
  }
  return entries
}

async function readOrders(summary, known) {
  const customers = new Map()
  const orders = new Map()
  for await (const rows of summary.batches()) for (const row of rows) {
    const orderNo = summary.text(row, '订单号')
    if (orderNo === '') continue
    if (orders.has(orderNo)) fail(`订单汇总中存在重复订单号：${orderNo}`)
    const name = summary.text(row, '客户')
    if (name === '') fail(`订单 ${orderNo} 未填写客户`)
    const phone = summary.text(row, '联系电话')
    const key = `${name}\u0000${phone}`
    const source = known.get(key) ?? known.get(`${name}\u0000`)
    customers.set(key, { key, name, phone, address: source?.address ?? '', notes: source?.notes ?? '' })
    orders.set(orderNo, {
      order_no: orderNo,
      customer_key: key,
      status: STATUSES.get(summary.text(row, '订单状态')) ?? 'confirmed',
      payment_status: summary.text(row, '付款状态') === '未付款' ? 'unpaid' : 'paid',
      sold_at: saleTime(summary.text(row, '销售时间')),
      notes: summary.text(row, '备注'),
      items: [],
    })
  }
  return { customers, orders }
}

function readItem(details, row, orderNo, lookups) {
  const code = details.text(row, '商品编码')
  const name = details.text(row, '商品')
  const product = (code !== '' ? lookups.byCode.get(code) : undefined) ?? lookups.byName.get(name)
  if (!product) fail(`找不到商品：${code !== '' ? code : name}`)

  const modeText = details.text(row, '销售方式')
  const saleMode = SALE_MODES.get(modeText)
  if (!saleMode) fail(`订单 ${orderNo} 的销售方式无法识别：${modeText}`)

  const item = {
    product_id: product.id,
    sale_mode: saleMode,
    quantity: cellNumber(details.text(row, '数量'), `订单 ${orderNo} 的数量`, { required: true, min: POSITIVE }),
    unit_price: cellNumber(details.text(row, '单价（元）'), `订单 ${orderNo} 的单价`, { required: true }),
    freight_amount: cellNumber(details.text(row, '运费（元）'), `订单 ${orderNo} 的运费`) ?? 0,
  }

  const vehicleText = details.text(row, '车型')
  if (vehicleText !== '') item.vehicle_type = VEHICLES.get(vehicleText) ?? ''
  if (saleMode.startsWith('vehicle_') && !item.vehicle_type) fail(`订单 ${orderNo} 的车型无法识别`)

  const tare = cellNumber(details.text(row, '皮重（吨）'), `订单 ${orderNo} 的皮重`)
  const gross = cellNumber(details.text(row, '毛重（吨）'), `订单 ${orderNo} 的毛重`)
  if ((tare === undefined) !== (gross === undefined)) fail(`订单 ${orderNo} 的皮重和毛重必须同时填写`)
  if (tare !== undefined) {
    item.tare_weight_ton = tare
    item.gross_weight_ton = gross
  }
  return item
}

async function readItems(details, orders, lookups) {
  for await (const rows of details.batches()) for (const row of rows) {
    const orderNo = details.text(row, '订单号')
    if (orderNo === '') continue
    const order = orders.get(orderNo)
    if (!order) fail(`销售明细中的订单号未出现在订单汇总中：${orderNo}`)
    order.items.push(readItem(details, row, orderNo, lookups))
  }
  for (const order of orders.values()) {
    if (order.items.length === 0) fail(`订单 ${order.order_no} 没有销售明细`)
  }
}

async function readBrickSpecs(book, lookups) {
  const sheet = await sheetWithHeaders(book, '砖类价格区间', ['商品', '最小块数', '单价（元每块）'])
  const specs = []
  for await (const rows of sheet.batches()) for (const row of rows) {
    const name = sheet.text(row, '商品')
    if (name === '') continue
    const product = lookups.byName.get(name)
    if (!product || !(product.category === 'brick' || product.group === '砖类')) fail(`找不到砖类商品：${name}`)
    const maxText = sheet.text(row, '最大块数')
    specs.push({
      product_code: product.code,
      min_quantity: cellNumber(sheet.text(row, '最小块数'), '最小块数', { required: true, min: 1 }),
      max_quantity: maxText === '' || maxText === '无上限' ? null : cellNumber(maxText, '最大块数', { min: 1 }),
      unit_price: cellNumber(sheet.text(row, '单价（元每块）'), '砖类单价', { required: true }),
      active: sheet.text(row, '启用状态') !== '停用',
    })
  }
  return specs
}

async function readSettings(book) {
  const sheet = await sheetWithHeaders(book, '系统设置', ['配置项', '内容'])
  let title
  const icons = {}
  let iconFound = false
  for await (const rows of sheet.batches()) for (const row of rows) {
    const label = sheet.text(row, '配置项')
    if (label === '应用名称') {
      const value = sheet.text(row, '内容')
      if (value !== '') title = value
    } else if (label.endsWith('图标') && ICON_LABELS.has(label.slice(0, -2))) {
      const value = sheet.text(row, '内容')
      if (value !== '') {
        icons[ICON_LABELS.get(label.slice(0, -2))] = value
        iconFound = true
      }
    }
  }
  const settings = {}
  if (title !== undefined) settings.app_title = title
  if (iconFound) settings.menu_icons_json = JSON.stringify(icons)
  return Object.keys(settings).length ? settings : undefined
}

async function readBackup(book, products) {
  await exportScope(book)
  const lookups = productLookups(products)
  const summary = await sheetWithHeaders(book, '订单汇总', ['订单号', '销售时间', '客户', '付款状态', '订单状态', '备注'])
  const details = await sheetWithHeaders(book, '销售明细', ['订单号', '商品', '销售方式', '数量', '单价（元）', '运费（元）'])
  const known = await workbookCustomers(book)
  const { customers, orders } = await readOrders(summary, known)
  if (orders.size === 0) fail('备份文件中没有订单数据')
  await readItems(details, orders, lookups)

  const payload = { customers: [...customers.values()], orders: [...orders.values()] }
  if (book.sheet('砖类价格区间')) payload.brick_specs = await readBrickSpecs(book, lookups)
  if (book.sheet('系统设置')) {
    const settings = await readSettings(book)
    if (settings) payload.settings = settings
  }
  return payload
}

// The streamed reader, when it knows the workbook's form to its end: a fault
// is only reported once every sheet has been read as the library would read it.
async function readStreamed(bytes, products) {
  const book = await openStreamedBook(bytes)
  try {
    const payload = await readBackup(book, products)
    await book.confirm()
    return payload
  } catch (err) {
    if (!(err instanceof NotStreamable)) await book.confirm()
    throw err
  }
}

async function readWithExcelJs(bytes, products) {
  const ExcelJS = await loadExcelJs()
  const workbook = new ExcelJS.Workbook()
  await workbook.xlsx.load(bytes)
  return await readBackup(excelJsBook(workbook), products)
}

// `via` says which reader to take: 'stream' (no fallback) or 'excel' for
// the comparisons of the tests and benchmarks; by default the streamed one
// and ExcelJS where it gives up.
export async function parseExcelBackup(bytes, products, { via } = {}) {
  if (via === 'excel') return readWithExcelJs(bytes, products)
  try {
    return await readStreamed(bytes, products)
  } catch (err) {
    if (!(err instanceof NotStreamable) || via === 'stream') throw err
    return readWithExcelJs(bytes, products)
  }
}

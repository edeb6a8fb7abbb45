// Backup workbook reader: turns a full backup workbook into the body of the
// Excel restore request. It stops at the first fault, so nothing half-read
// is ever sent. The rules read a "book" (`sheet(name)` → its header cells
// and its data rows in batches); the workbook is read row by row from its
// zip (workbook-stream.js), within the bounds of the largest ledger a
// restore takes. Every fault, of the file or of its rows, is an
// ExcelBackupError whose message says in Chinese what is wrong.
import { ExcelBackupError, INVALID_EXCEL_BACKUP, fail } from './excel-restore-error.js'
import { LIMITS, openStreamedBook } from './workbook-stream.js'

export { ExcelBackupError, INVALID_EXCEL_BACKUP, LIMITS }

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
// The writer labels the operation log's icon "菜单", as every id it has no
// label for; the operation log is the one navigation id without one.
const ICON_LABELS = new Map([
  ['仪表盘', 'dashboard'],
  ['销售记账', 'sale'],
  ['销售记录', 'history'],
  ['客户管理', 'customers'],
  ['系统配置', 'settings'],
  ['菜单', 'operations'],
  ['操作日志', 'operations'],
])

// The smallest positive step of a double at 1, so that a quantity of 0 fails.
const POSITIVE = 2 ** -52

function isFormula(value) {
  return value !== null && typeof value === 'object' && ('formula' in value || 'sharedFormula' in value)
}

// A cell's text, trimmed; `keep` keeps the white space at its ends, as
// the free texts (notes, addresses) need to come back as they were written.
export function cellText(value, keep = false) {
  if (isFormula(value)) fail('备份文件中不能包含公式')
  if (value === null || value === undefined) return ''
  if (value instanceof Date) {
    if (Number.isNaN(value.getTime())) fail('备份文件中有无法读取的日期')
    return value.toISOString()
  }
  let text
  if (typeof value === 'object' && Array.isArray(value.richText)) text = value.richText.map((part) => part.text ?? '').join('')
  else if (typeof value === 'object' && 'text' in value) text = String(value.text ?? '')
  else if (typeof value === 'object' && 'error' in value) text = String(value.error ?? '')
  else text = String(value)
  return keep ? text : text.trim()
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

// A sheet with its header map; `text(row, header, keep)` reads one cell of a
// data row, which no spreadsheet cell can hold longer than `cellUnits`
// UTF-16 units.
async function sheetWithHeaders(book, name, required) {
  const cellUnits = book.limits?.cellUnits ?? LIMITS.cellUnits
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
    text(row, header, keep = false) {
      const col = columns.get(header)
      if (col === undefined) return ''
      const text = cellText(row.values[col], keep)
      if (text.length > cellUnits) fail(`“${name}”第 ${row.number} 行的“${header}”超过 ${cellUnits} 个字符，超出表格单元格的上限`)
      return text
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
      address: sheet.text(row, '地址或工地', true),
      notes: sheet.text(row, '备注', true),
    })
  }
  return entries
}

async function readOrders(summary, known, most) {
  const customers = new Map()
  const orders = new Map()
  for await (const rows of summary.batches()) for (const row of rows) {
    const orderNo = summary.text(row, '订单号')
    if (orderNo === '') continue
    if (orders.has(orderNo)) fail(`订单汇总中存在重复订单号：${orderNo}`)
    if (orders.size >= most) fail(`备份文件中的订单超过 ${most} 笔，超出可恢复的最大账本`)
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
      notes: summary.text(row, '备注', true),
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

// The rules on a book; exported for the tests, which compare them on the
// workbook library's reading of a file.
export async function readBackup(book, products) {
  await exportScope(book)
  const lookups = productLookups(products)
  const summary = await sheetWithHeaders(book, '订单汇总', ['订单号', '销售时间', '客户', '付款状态', '订单状态', '备注'])
  const details = await sheetWithHeaders(book, '销售明细', ['订单号', '商品', '销售方式', '数量', '单价（元）', '运费（元）'])
  const known = await workbookCustomers(book)
  const { customers, orders } = await readOrders(summary, known, book.limits?.orders ?? LIMITS.orders)
  if (orders.size === 0) fail('备份文件中没有订单数据')
  await readItems(details, orders, lookups)

  // The customers no order names come after those the orders name, in the
  // order of their sheet: a restore gives back every customer it holds.
  for (const [key, entry] of known) {
    if (!customers.has(key)) customers.set(key, { key, name: entry.name, phone: entry.phone, address: entry.address, notes: entry.notes })
  }
  const payload = { customers: [...customers.values()], orders: [...orders.values()] }
  if (book.sheet('砖类价格区间')) payload.brick_specs = await readBrickSpecs(book, lookups)
  if (book.sheet('系统设置')) {
    const settings = await readSettings(book)
    if (settings) payload.settings = settings
  }
  return payload
}

const MIB = 1 << 20
const READ_SHEETS = ['订单汇总', '销售明细', '客户资料', '砖类价格区间', '系统设置']

// What the file's reading left unsaid (a fault of the engine or of this
// reader itself) still reaches the screen in Chinese; the cause goes to the console.
function unexpected(err) {
  if (err instanceof ExcelBackupError) return err
  console.warn('the workbook could not be read:', err)
  if (err instanceof RangeError) return new ExcelBackupError('Excel 文件过大或内容异常，无法读取')
  return new ExcelBackupError('无法读取这个 Excel 文件，文件可能已损坏，请重新导出或选择其他备份文件')
}

// options: limits (in place of LIMITS, for the tests), native (the
// inflater), onProgress (the share of the file read), now (the clock).
export async function parseExcelBackup(bytes, products, options = {}) {
  const limits = { ...LIMITS, ...options.limits }
  try {
    if (bytes.length > limits.fileBytes) {
      fail(`Excel 文件超过 ${Math.round(limits.fileBytes / MIB)} MB，超出可恢复的最大账本（50 万笔订单）`)
    }
    const workbook = await openStreamedBook(bytes, { ...options, limits, sheets: READ_SHEETS })
    return await workbook.read((book) => readBackup({ ...book, limits }, products))
  } catch (err) {
    throw unexpected(err)
  }
}

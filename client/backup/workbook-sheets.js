// The seven sheets of the backup workbook: names, columns (header text,
// width, number format) and the XML each sheet is written as. Texts are
// written in the cells themselves (inline), so a sheet is made from start to
// end in one go without a table of every text of the workbook (see
// SharedTexts for the few that are not).

export const SHEETS = {
  orders: {
    name: '订单汇总',
    columns: [
      ['订单号', 27], ['销售时间', 23], ['客户', 20], ['联系电话', 20], ['付款状态', 12], ['订单状态', 12],
      ['商品金额（元）', 20, '0.00'], ['运费（元）', 16, '0.00'], ['订单总额（元）', 20, '0.00'], ['备注', 40],
    ],
  },
  items: {
    name: '销售明细',
    columns: [
      ['订单号', 27], ['销售时间', 23], ['客户', 20], ['商品', 16], ['商品编码', 18], ['销售方式', 24], ['车型', 12],
      ['数量', 14, '0.###'], ['单位', 10], ['单价（元）', 16, '0.00'], ['运费（元）', 16, '0.00'], ['明细金额（元）', 20, '0.00'],
      ['皮重（吨）', 16, '0.###'], ['毛重（吨）', 16, '0.###'], ['净重（吨）', 16, '0.###'], ['统计重量（吨）', 20, '0.###'],
      ['付款状态', 12],
    ],
  },
  customers: { name: '客户资料', columns: [['客户', 22], ['电话', 22], ['地址或工地', 40], ['备注', 40]] },
  products: { name: '商品资料', columns: [['商品', 20], ['商品编码', 18], ['分类', 16], ['默认单位', 14]] },
  specs: {
    name: '商品规格',
    columns: [['商品', 20], ['规格', 28], ['单位', 12], ['容量（方）', 16, '0.###'], ['方转吨系数', 18, '0.###'], ['启用状态', 12]],
  },
  bricks: {
    name: '砖类价格区间',
    columns: [['商品', 20], ['最小块数', 16, '0'], ['最大块数', 16], ['单价（元每块）', 20, '0.00'], ['启用状态', 12]],
  },
  settings: { name: '系统设置', columns: [['配置项', 24], ['内容', 60]] },
}
export const SHEET_ORDER = ['orders', 'items', 'customers', 'products', 'specs', 'bricks', 'settings']

// The cell styles of styles.xml by number format: [data, header].
const STYLE_OF_FORMAT = { '': [0, 2], '0.00': [1, 3], '0.###': [4, 5], '0': [6, 7] }
const styleOf = (format, header) => STYLE_OF_FORMAT[format ?? ''][header ? 1 : 0]

export function columnLetters(n) {
  let s = ''
  for (let c = n; c > 0; c = Math.floor((c - 1) / 26)) s = String.fromCharCode(65 + ((c - 1) % 26)) + s
  return s
}

// Markup characters as entities; the control characters XML cannot carry
// are dropped (the cell rules have already turned those of the data into
// _xHHHH_ escapes).
const XML_SPECIAL = /[<>&'"\x00-\x08\x0B\x0C\x0E-\x1F]/
const XML_SPECIAL_ALL = /[<>&'"\x00-\x08\x0B\x0C\x0E-\x1F]/g
const ENTITIES = { '"': '&quot;', '&': '&amp;', "'": '&apos;', '<': '&lt;', '>': '&gt;' }
export const xmlText = (text) => (XML_SPECIAL.test(text) ? text.replace(XML_SPECIAL_ALL, (c) => ENTITIES[c] ?? '') : text)
// A text whose whitespace at its ends (or whose line breaks) must be kept.
export const keepsSpace = (text) => /^\s|\n|\s$/.test(text)

// Texts go in their cells, but for two kinds that readers take from the
// table of shared texts only: the empty text (an inline one reads as no
// value) and a text with the workbook's _xHHHH_ escapes (readers decode them
// in shared texts). The table holds those alone.
const ESCAPE = /_x[0-9A-F]{4}_/
export const sharedOnly = (value) => value === '' || ESCAPE.test(value)

export class SharedTexts {
  constructor() {
    this.index = new Map([['', 0]])
    this.uses = 0
  }
  ref(text) {
    this.uses++
    let i = this.index.get(text)
    if (i === undefined) {
      i = this.index.size
      this.index.set(text, i)
    }
    return i
  }
  xml() {
    const items = [...this.index.keys()].map((t) => `<si><t${keepsSpace(t) ? ' xml:space="preserve"' : ''}>${xmlText(t)}</t></si>`)
    return (
      '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" ' +
      `count="${this.uses}" uniqueCount="${this.index.size}">${items.join('')}</sst>`
    )
  }
}

export function textCell(ref, value, style, shared) {
  const s = style ? ` s="${style}"` : ''
  if (sharedOnly(value)) return `<c r="${ref}"${s} t="s"><v>${shared.ref(value)}</v></c>`
  const space = keepsSpace(value) ? ' xml:space="preserve"' : ''
  return `<c r="${ref}"${s} t="inlineStr"><is><t${space}>${xmlText(value)}</t></is></c>`
}

// A value as its cell: a text, a number, or (null) an empty cell, which is
// written only where its column has a style.
export function cell(ref, value, style, shared) {
  if (value === null || value === undefined) return style ? `<c r="${ref}" s="${style}"/>` : ''
  if (typeof value === 'number') return `<c r="${ref}"${style ? ` s="${style}"` : ''}><v>${value}</v></c>`
  return textCell(ref, String(value), style, shared)
}

export const rowOpen = (r, width) => `<row r="${r}" spans="1:${width}" x14ac:dyDescent="0.25">`

const NAMESPACES =
  'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" ' +
  'xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" mc:Ignorable="x14ac" xmlns:x14ac="http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac"'

function colsXml(columns) {
  const out = []
  for (let i = 0; i < columns.length; ) {
    const [, width, format] = columns[i]
    let j = i
    while (j + 1 < columns.length && columns[j + 1][1] === width && (columns[j + 1][2] ?? '') === (format ?? '')) j++
    const style = styleOf(format, false)
    out.push(`<col min="${i + 1}" max="${j + 1}" width="${width}"${style ? ` style="${style}"` : ''} customWidth="1"/>`)
    i = j + 1
  }
  return `<cols>${out.join('')}</cols>`
}

// A sheet's XML up to and with its header row, for `rows` rows in all
// (the header included).
export function sheetHead(sheet, rows, shared) {
  const width = sheet.columns.length
  const header = sheet.columns.map(([title, , format], i) => textCell(`${columnLetters(i + 1)}1`, title, styleOf(format, true), shared)).join('')
  return (
    `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<worksheet ${NAMESPACES}>` +
    `<dimension ref="A1:${columnLetters(width)}${Math.max(1, rows)}"/>` +
    '<sheetViews><sheetView workbookViewId="0"><pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/><selection pane="bottomLeft"/></sheetView></sheetViews>' +
    '<sheetFormatPr defaultRowHeight="15" outlineLevelRow="0" outlineLevelCol="0" x14ac:dyDescent="55"/>' +
    colsXml(sheet.columns) +
    `<sheetData><row r="1" ht="26" customHeight="1" spans="1:${width}" s="2" customFormat="1" x14ac:dyDescent="0.25">${header}</row>`
  )
}

// The rest after the rows; the filter covers rows 1 to `filterRows`.
export function sheetTail(sheet, filterRows, { drawing = false } = {}) {
  return (
    `</sheetData><autoFilter ref="A1:${columnLetters(sheet.columns.length)}${Math.max(1, filterRows)}"/>` +
    '<pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/>' +
    '<pageSetup orientation="portrait" horizontalDpi="4294967295" verticalDpi="4294967295" scale="100" fitToWidth="1" fitToHeight="1"/>' +
    (drawing ? '<drawing r:id="rId1"/>' : '') +
    '</worksheet>'
  )
}

// The data styles of a sheet's columns, in order.
export const dataStyles = (sheet) => sheet.columns.map(([, , format]) => styleOf(format, false))

// A whole small sheet from its value rows (row 2 on).
export function smallSheetXml(sheet, rows, shared, { filterRows = rows.length + 1, drawing = false } = {}) {
  const width = sheet.columns.length
  const styles = dataStyles(sheet)
  const body = rows.map((values, k) => {
    const r = k + 2
    return rowOpen(r, width) + values.map((v, i) => cell(`${columnLetters(i + 1)}${r}`, v, styles[i], shared)).join('') + '</row>'
  })
  return sheetHead(sheet, rows.length + 1, shared) + body.join('') + sheetTail(sheet, filterRows, { drawing })
}

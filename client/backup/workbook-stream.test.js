// @vitest-environment node
import { describe, expect, it, vi } from 'vitest'
import { strToU8, zipSync } from 'fflate'
import { createExcelBackup } from './excel-backup.js'
import { parseExcelBackup } from './excel-restore.js'
import { NotStreamable } from './workbook-stream.js'
import { wholeText, zipEntries } from './zip-entries.js'
import { fixtureBundle } from './fixtures.js'
import { CATALOGUE, compareReaders, readBoth, shown } from '../test-support/workbook-readers.js'

vi.mock('exceljs/dist/exceljs.min.js', () => import('exceljs'))

// A workbook written by hand, in the forms spreadsheet programs save:
// `sheets` maps a sheet name to its rows, each row a list of cell XML with
// "@" for the cell's reference (a row may be { r, cells } to skip rows).
function xlsx({ sheets, strings = [], styles = STYLES, date1904 = false, tail = {} }) {
  const names = Object.keys(sheets)
  const letters = (i) => String.fromCharCode(65 + i)
  const sheetXml = (name) => {
    let r = 0
    const rows = sheets[name].map((row) => {
      const { r: number = r + 1, cells } = Array.isArray(row) ? { cells: row } : row
      r = number
      return `<row r="${r}" spans="1:${cells.length}">${cells.map((c, i) => c.replaceAll('@', `${letters(i)}${r}`)).join('')}</row>`
    })
    return `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><dimension ref="A1"/><sheetData>${rows.join('')}</sheetData>${tail[name] ?? ''}</worksheet>`
  }
  const files = {
    '[Content_Types].xml': '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>',
    'xl/workbook.xml': `<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><workbookPr${date1904 ? ' date1904="1"' : ''}/><sheets>${names.map((n, i) => `<sheet name="${n}" sheetId="${i + 1}" r:id="rId${i + 1}"/>`).join('')}</sheets></workbook>`,
    'xl/_rels/workbook.xml.rels': `<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">${names.map((_, i) => `<Relationship Id="rId${i + 1}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet${i + 1}.xml"/>`).join('')}</Relationships>`,
    'xl/styles.xml': styles,
    'xl/sharedStrings.xml': `<?xml version="1.0"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="${strings.length}" uniqueCount="${strings.length}">${strings.map((s) => (s.startsWith('<') ? s : `<si><t>${s}</t></si>`)).join('')}</sst>`,
  }
  names.forEach((n, i) => { files[`xl/worksheets/sheet${i + 1}.xml`] = sheetXml(n) })
  return zipSync(Object.fromEntries(Object.entries(files).map(([k, v]) => [k, strToU8(v)])))
}

// Style 1: the built-in date format 14; style 2: a format of its own with
// a date; style 3: a number format with a quoted "d" that is no date.
const STYLES = '<?xml version="1.0"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
  + '<numFmts count="2"><numFmt numFmtId="164" formatCode="yyyy/m/d\\ h:mm"/><numFmt numFmtId="165" formatCode="0.00&quot;d&quot;"/></numFmts>'
  + '<cellStyleXfs count="1"><xf numFmtId="14"/></cellStyleXfs>'
  + '<cellXfs count="4"><xf numFmtId="0" fontId="0"/><xf numFmtId="14" applyNumberFormat="1"/><xf numFmtId="164"/><xf numFmtId="165"/></cellXfs></styleSheet>'

const text = (t) => `<c r="@" t="inlineStr"><is><t>${t}</t></is></c>`
const num = (v, s) => `<c r="@"${s ? ` s="${s}"` : ''}><v>${v}</v></c>`
const SUMMARY = ['订单号', '销售时间', '客户', '联系电话', '付款状态', '订单状态', '备注'].map(text)
const DETAIL = ['订单号', '商品', '销售方式', '数量', '单价（元）', '运费（元）'].map(text)

// One order of one line; `change` edits the summary and detail rows.
function ledger(change = () => {}) {
  const book = {
    sheets: {
      订单汇总: [SUMMARY, [text('A1'), text('2024-03-05 08:07'), text('张三'), text('138'), text('未付款'), text('已确认'), text('')]],
      销售明细: [DETAIL, [text('A1'), text('水洗砂'), text('按吨过磅'), num(2), num(5), num(0)]],
    },
    strings: [],
    tail: {},
  }
  change(book, book.sheets.订单汇总[1], book.sheets.销售明细[1])
  return xlsx(book)
}

const STREAMED = [
  ['shared strings, rich text runs and phonetic runs', (b, order) => {
    b.strings = ['A1', '<si><r><rPr><b/><sz val="11"/></rPr><t>张</t></r><r><t xml:space="preserve">三 </t></r></si>', '<si><t>乙</t><rPh sb="0" eb="1"><t>yi</t></rPh><phoneticPr fontId="1"/></si>']
    order[0] = '<c r="@" t="s"><v>0</v></c>'
    order[2] = '<c r="@" s="0" t="s"><v>1</v></c>'
    order[6] = '<c r="@" t="s"><v>2</v></c>'
  }],
  ['rich inline text, an escape decoded in a run but not in plain inline text', (b, order) => {
    order[2] = '<c r="@" t="inlineStr"><is><r><t>张</t></r><r><rPr><i/></rPr><t>_x0033_</t></r></is></c>'
    order[6] = text('备_x000D_注')
  }],
  ['an escape and a literal escape in a shared string', (b, order) => {
    b.strings = ['<si><t>甲_x000D_乙_x005F_x000D_</t></si>']
    order[6] = '<c r="@" t="s"><v>0</v></c>'
  }],
  ['numbers stored as text, with separators, and numbers as numbers', (b, order, line) => {
    b.strings = ['1,234.5']
    line[3] = '<c r="@" t="s"><v>0</v></c>'
    line[4] = '<c r="@" t="n"><v>5.5E1</v></c>'
    line[5] = text(' 12 ')
  }],
  ['a sale time as a date of the built-in format', (b, order) => { order[1] = num(45356.33825231481, 1) }],
  ['a sale time as a date of a format of its own', (b, order) => { order[1] = num(45356.5, 2) }],
  ['a number whose format only quotes a date letter', (b, order, line) => { line[3] = num(3, 3) }],
  ['a 1904 date system', (b, order) => { b.date1904 = true; order[1] = num(43894.25, 1) }],
  ['entities, character references, CR LF and a string of a cached formula result', (b, order) => {
    order[2] = '<c r="@" t="inlineStr"><is><t>张&amp;&#x4E09;&#19977;</t></is></c>'
    order[6] = '<c r="@" t="str"><v>a&amp;amp;b &lt;c&gt;\r\nd</v></c>'
  }],
  ['booleans, errors, an empty formula element, styled and empty cells', (b, order) => {
    order[3] = '<c r="@" t="b"><v>1</v></c>'
    order[6] = '<c r="@" t="e"><v>#N/A</v></c>'
    order[5] = '<c r="@"><f></f><v>0</v></c>'
    order[4] = '<c r="@" s="1"/>'
  }],
  ['attributes in another order, in single quotes, white space between elements', (b, order) => {
    order[2] = `<c t="inlineStr" r='@' s="0">\n  <is>\n    <t>李四</t>\n  </is>\n</c>`
    order[0] = '<c s="0" r="@" t="inlineStr"><is><t>A1</t></is></c>'
  }],
  ['gaps between rows, an empty row and headers in another order', (b) => {
    b.sheets.销售明细 = [
      [...DETAIL].reverse(),
      { r: 4, cells: [num(0), num(5), num(2), text('按吨过磅'), text('水洗砂'), text('A1')] },
      { r: 9, cells: [] },
    ]
  }],
  ['a header written twice, the later column counting', (b, order, line) => {
    b.sheets.销售明细[0] = [...DETAIL, text('数量')]
    line.push(num(7))
  }],
  ['a formula where the rules read', (b, order, line) => { line[3] = '<c r="@"><f>1+1</f><v>2</v></c>' }],
  ['a formula in a column the rules do not read', (b, order, line) => { line.push('<c r="@"><f>1+1</f><v>2</v></c>') }],
  ['a header row that is not the first', (b) => { b.sheets.订单汇总 = [{ r: 2, cells: SUMMARY }] }],
  ['a bad date in a cell', (b, order) => { order[1] = num(1e12, 1) }],
  ['an unknown product, after a later sheet it must read', (b, order, line) => { line[1] = text('钢筋') }],
]

const FALLBACK = [
  ['merged cells', (b) => { b.tail.订单汇总 = '<mergeCells count="1"><mergeCell ref="G2:H2"/></mergeCells>' }],
  ['a hyperlink', (b) => { b.tail.销售明细 = '<hyperlinks><hyperlink ref="A2" r:id="rId1"/></hyperlinks>' }],
  ['a shared formula', (b, order, line) => { line[3] = '<c r="@"><f t="shared" si="0"/><v>2</v></c>' }],
  ['rows out of order', (b) => { b.sheets.销售明细 = [{ r: 3, cells: DETAIL }, { r: 2, cells: [] }] }],
  ['a shared string that is not there', (b, order) => { order[0] = '<c r="@" t="s"><v>5</v></c>' }],
  ['a comment in the sheet data', (b, order) => { order[6] = '<!-- a --><c r="@"/>' }],
]

describe('the streamed workbook reader', () => {
  it.each(STREAMED)('reads as ExcelJS does: %s', async (_name, change) => {
    await compareReaders(ledger(change))
  })

  it.each(FALLBACK)('hands %s to ExcelJS', async (_name, change) => {
    const bytes = ledger(change)
    await expect(parseExcelBackup(bytes, CATALOGUE, { via: 'stream' })).rejects.toBeInstanceOf(NotStreamable)
    await compareReaders(bytes, { via: 'auto' })
  })

  it('reads a backup larger than one written piece of rows as ExcelJS does', async () => {
    const bundle = fixtureBundle()
    const [first, second, third] = bundle.data.orders
    second.items = [{ ...second.items[0], unit_price: 300, freight_amount: '50' }]
    const models = [first, second, third]
    bundle.data.orders = Array.from({ length: 2100 }, (_, i) => ({ ...models[i % 3], order_no: `SO-${String(i).padStart(5, '0')}`, notes: i % 7 ? '' : `第${i}笔 & <备注>` }))
    const payload = await readBoth(await createExcelBackup(bundle))
    expect([payload.orders.length, payload.orders.reduce((n, o) => n + o.items.length, 0)]).toEqual([2100, 2800])
  })

  it('inflates the same with the zip library as with the engine', async () => {
    const bytes = await createExcelBackup(fixtureBundle())
    const entries = zipEntries(bytes)
    for (const entry of entries.values()) {
      expect(await wholeText(bytes, entry, { native: false })).toBe(await wholeText(bytes, entry, { native: true }))
    }
    const cut = { ...entries.get('xl/worksheets/sheet1.xml') }
    cut.size -= 10
    for (const native of [true, false]) await expect(wholeText(bytes, cut, { native })).rejects.toBeInstanceOf(NotStreamable)
  })

  it('refuses a broken zip with the library fault', async () => {
    const bytes = ledger()
    const cut = bytes.slice(0, bytes.length - 30)
    const outcome = await parseExcelBackup(cut, CATALOGUE).then(() => null, (e) => e)
    const excel = await parseExcelBackup(cut, CATALOGUE, { via: 'excel' }).then(() => null, (e) => e)
    expect(shown({ error: outcome })).toEqual(shown({ error: excel }))
  })
})

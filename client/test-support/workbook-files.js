// Workbooks written by hand for the reader's tests, in the forms
// spreadsheet programs save, and zips changed by hand where a test needs a
// file no writer makes.
import { strToU8, zipSync } from 'fflate'

// A workbook written by hand, in the forms spreadsheet programs save:
// `sheets` maps a sheet name to its rows, each row a list of cell XML with
// "@" for the cell's reference (a row may be { r, cells } to skip rows).
export function xlsx({ sheets, strings = [], styles = STYLES, date1904 = false, tail = {}, prefix = '', stringsHead = '', cut }) {
  const names = Object.keys(sheets)
  const letters = (i) => String.fromCharCode(65 + i)
  const sheetXml = (name) => {
    let r = 0
    const rows = sheets[name].map((row) => {
      const { r: number = r + 1, cells } = Array.isArray(row) ? { cells: row } : row
      r = number
      return `<row r="${r}" spans="1:${cells.length}">${cells.map((c, i) => c.replaceAll('@', `${letters(i)}${r}`)).join('')}</row>`
    })
    const xml = `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><dimension ref="A1"/><sheetData>${rows.join('')}</sheetData>${tail[name] ?? ''}</worksheet>`
    // The same names under a prefix, as some libraries write them.
    return prefix ? xml.replace(/<(\/?)(?=[a-zA-Z])/g, `<$1${prefix}`).replace('xmlns=', `xmlns:${prefix.slice(0, -1)}=`) : xml
  }
  const files = {
    '[Content_Types].xml': '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>',
    'xl/workbook.xml': `<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><workbookPr${date1904 ? ' date1904="1"' : ''}/><sheets>${names.map((n, i) => `<sheet name="${n}" sheetId="${i + 1}" r:id="rId${i + 1}"/>`).join('')}</sheets></workbook>`,
    'xl/_rels/workbook.xml.rels': `<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">${names.map((_, i) => `<Relationship Id="rId${i + 1}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet${i + 1}.xml"/>`).join('')}</Relationships>`,
    'xl/styles.xml': styles,
    'xl/sharedStrings.xml': `<?xml version="1.0"?>${stringsHead}<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="${strings.length}" uniqueCount="${strings.length}">${strings.map((s) => (s.startsWith('<') ? s : `<si><t>${s}</t></si>`)).join('')}</sst>`,
  }
  names.forEach((n, i) => { files[`xl/worksheets/sheet${i + 1}.xml`] = n === cut ? sheetXml(n).slice(0, -30) : sheetXml(n) })
  return zipSync(Object.fromEntries(Object.entries(files).map(([k, v]) => [k, strToU8(v)])))
}

// Style 1: the built-in date format 14; style 2: a format of its own with
// a date; style 3: a number format with a quoted "d" that is no date.
export const STYLES = '<?xml version="1.0"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
  + '<numFmts count="2"><numFmt numFmtId="164" formatCode="yyyy/m/d\\ h:mm"/><numFmt numFmtId="165" formatCode="0.00&quot;d&quot;"/></numFmts>'
  + '<cellStyleXfs count="1"><xf numFmtId="14"/></cellStyleXfs>'
  + '<cellXfs count="4"><xf numFmtId="0" fontId="0"/><xf numFmtId="14" applyNumberFormat="1"/><xf numFmtId="164"/><xf numFmtId="165"/></cellXfs></styleSheet>'

export const text = (t) => `<c r="@" t="inlineStr"><is><t>${t}</t></is></c>`
export const num = (v, s) => `<c r="@"${s ? ` s="${s}"` : ''}><v>${v}</v></c>`
export const SUMMARY = ['订单号', '销售时间', '客户', '联系电话', '付款状态', '订单状态', '备注'].map(text)
export const DETAIL = ['订单号', '商品', '销售方式', '数量', '单价（元）', '运费（元）'].map(text)

// One order of one line; `change` edits the summary and detail rows.
export function ledger(change = () => {}) {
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


// A copy of a zip with the fields of one entry changed, in its directory
// entry and its local header alike: `name` (of the same length), `flags`,
// `method`, `crc`, `size` (inflated) — or only in the directory, with `local: false`.
export function patched(bytes, entryName, { local = true, ...changes }) {
  const out = bytes.slice()
  const view = new DataView(out.buffer)
  let end = out.length - 22
  while (view.getUint32(end, true) !== 0x06054b50) end--
  let at = view.getUint32(end + 16, true)
  for (let i = 0; i < view.getUint16(end + 10, true); i++) {
    const nameLength = view.getUint16(at + 28, true)
    const name = new TextDecoder().decode(out.subarray(at + 46, at + 46 + nameLength))
    const header = view.getUint32(at + 42, true)
    if (name === entryName) {
      const put = (central, localAt, width, value) => {
        const set = width === 2 ? 'setUint16' : 'setUint32'
        view[set](at + central, value, true)
        if (local) view[set](header + localAt, value, true)
      }
      if (changes.flags !== undefined) put(8, 6, 2, changes.flags)
      if (changes.method !== undefined) put(10, 8, 2, changes.method)
      if (changes.crc !== undefined) put(16, 14, 4, changes.crc)
      if (changes.size !== undefined) put(24, 22, 4, changes.size)
      if (changes.name !== undefined) {
        const bytesOfName = new TextEncoder().encode(changes.name)
        if (bytesOfName.length !== nameLength) throw new Error('a name of another length')
        out.set(bytesOfName, at + 46)
        if (local) out.set(bytesOfName, header + 30)
      }
    }
    at += 46 + nameLength + view.getUint16(at + 30, true) + view.getUint16(at + 32, true)
  }
  return out
}

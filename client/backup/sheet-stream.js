// The rows of the ledger-sized sheets, written straight into the workbook's
// zip. ExcelJS keeps every cell as objects and renders a sheet as one
// string: at a five-year ledger (400,000 rows) that took minutes and about
// nine gigabytes, more than the web process survives. So ExcelJS writes the
// whole workbook with only the first data row of those sheets, and their
// other rows follow here in the very form ExcelJS gave that row: the same
// row attributes, cell styles and shared-string cells, with the shared
// strings table extended and the sheet's dimension and filter range set.
import { Zip, ZipDeflate, strFromU8, unzipSync } from 'fflate'
import { joinBytes } from './bytes.js'

const SHARED_STRINGS = 'xl/sharedStrings.xml'
const LEVEL = 3
const ROWS_PER_PIECE = 2000
const encoder = new TextEncoder()

// As ExcelJS encodes text: markup characters as entities, the control
// characters XML cannot carry dropped (the writer has already turned those
// of the data into _xHHHH_ escapes).
const XML_SPECIAL = /[<>&'"\x7F\x00-\x08\x0B\x0C\x0E-\x1F]/
const XML_SPECIAL_ALL = /[<>&'"\x7F\x00-\x08\x0B\x0C\x0E-\x1F]/g
const ENTITIES = { '"': '&quot;', '&': '&amp;', "'": '&apos;', '<': '&lt;', '>': '&gt;' }

export function xmlText(text) {
  return XML_SPECIAL.test(text) ? text.replace(XML_SPECIAL_ALL, (c) => ENTITIES[c] ?? '') : text
}

function sharedStringXml(text) {
  const space = /^\s|\n|\s$/.test(text) ? ' xml:space="preserve"' : ''
  return `<si><t${space}>${xmlText(text)}</t></si>`
}

function columnLetters(n) {
  let s = ''
  for (let c = n; c > 0; c = Math.floor((c - 1) / 26)) s = String.fromCharCode(65 + ((c - 1) % 26)) + s
  return s
}

function attribute(tag, name) {
  const m = tag.match(new RegExp(`\\s${name}="([^"]*)"`))
  return m ? m[1] : null
}

// The shared strings ExcelJS wrote, kept as they are; new texts follow them.
function sharedStrings(xml) {
  const open = xml.match(/<sst\b[^>]*>/)
  const close = xml.lastIndexOf('</sst>')
  if (!open || close < 0) throw new Error('工作簿的共享文本表无法读取')
  const existing = Number(attribute(open[0], 'uniqueCount') ?? (xml.match(/<si>/g) ?? []).length)
  const index = new Map()
  const added = []
  let uses = Number(attribute(open[0], 'count') ?? existing)
  return {
    ref(text) {
      uses++
      let i = index.get(text)
      if (i === undefined) {
        i = existing + added.length
        index.set(text, i)
        added.push(text)
      }
      return i
    },
    // The table's text in pieces, so no single string has to hold it all.
    *pieces() {
      const head = open[0]
        .replace(/\scount="\d*"/, ` count="${uses}"`)
        .replace(/\suniqueCount="\d*"/, ` uniqueCount="${existing + added.length}"`)
      yield xml.slice(0, open.index) + head + xml.slice(open.index + open[0].length, close)
      for (let i = 0; i < added.length; i += ROWS_PER_PIECE) {
        yield added.slice(i, i + ROWS_PER_PIECE).map(sharedStringXml).join('')
      }
      yield xml.slice(close)
    },
  }
}

// What the sheet's second row says about each column's cells: its letters
// and the style ExcelJS gave them.
function rowTemplate(xml) {
  const start = xml.indexOf('<row r="2"')
  if (start < 0) throw new Error('工作表缺少第一行数据')
  const end = xml.indexOf('</row>', start) + '</row>'.length
  const row = xml.slice(start, end)
  const openTag = row.slice(0, row.indexOf('>') + 1)
  const styles = new Map()
  for (const [cell] of row.matchAll(/<c\b[^>]*>/g)) {
    const ref = attribute(cell, 'r')
    const s = attribute(cell, 's')
    if (ref && s !== null) styles.set(ref.replace(/\d+$/, ''), s)
  }
  // The row's own tag, split where its number goes.
  const [rowOpen, rowRest] = openTag.split(' r="2"')
  return { end, rowOpen, rowRest, styles }
}

function sheetWriter(xml, width, rowCount, strings) {
  const template = rowTemplate(xml)
  const columns = Array.from({ length: width }, (_, i) => {
    const letters = columnLetters(i + 1)
    const s = template.styles.get(letters)
    return { letters, style: s === undefined ? '' : ` s="${s}"` }
  })
  const last = columns[width - 1].letters + rowCount
  const head = xml
    .slice(0, template.end)
    .replace(/<dimension ref="[^"]*"\/>/, `<dimension ref="A1:${last}"/>`)
  const tail = xml.slice(template.end).replace(/<autoFilter ref="[^"]*"\/>/, `<autoFilter ref="A1:${last}"/>`)

  function rowXml(values, r) {
    let out = `${template.rowOpen} r="${r}"${template.rowRest}`
    for (let i = 0; i < width; i++) {
      const { letters, style } = columns[i]
      const v = values[i]
      if (v === null || v === undefined) {
        if (style) out += `<c r="${letters}${r}"${style}/>`
      } else if (typeof v === 'number') {
        out += `<c r="${letters}${r}"${style}><v>${v}</v></c>`
      } else {
        out += `<c r="${letters}${r}"${style} t="s"><v>${strings.ref(String(v))}</v></c>`
      }
    }
    return out + '</row>'
  }
  return { head, tail, rowXml }
}

function pushText(entry, text, final = false) {
  entry.push(encoder.encode(text), final)
}

// `shell` is ExcelJS's workbook; `sheets` names, for each ledger-sized
// sheet, its file id, its width, how many rows ExcelJS already holds (the
// header and the first data row), and how many rows follow with an iterator
// of them as value arrays.
export function appendSheetRows(shell, sheets) {
  const files = unzipSync(shell)
  if (!files[SHARED_STRINGS]) throw new Error('工作簿缺少共享文本表')
  const strings = sharedStrings(strFromU8(files[SHARED_STRINGS]))
  const byPath = new Map(sheets.map((s) => [`xl/worksheets/sheet${s.id}.xml`, s]))

  const out = []
  let failure = null
  const zip = new Zip((err, chunk) => {
    if (err) failure = err
    else out.push(chunk)
  })
  const add = (name) => {
    const entry = new ZipDeflate(name, { level: LEVEL })
    zip.add(entry)
    return entry
  }

  for (const [name, bytes] of Object.entries(files)) {
    if (name === SHARED_STRINGS) continue
    const sheet = byPath.get(name)
    const entry = add(name)
    if (!sheet || sheet.count === 0) {
      entry.push(bytes, true)
      continue
    }
    const xml = strFromU8(bytes)
    const writer = sheetWriter(xml, sheet.width, sheet.written + sheet.count, strings)
    pushText(entry, writer.head)
    let piece = ''
    let i = 0
    for (const values of sheet.rows) {
      piece += writer.rowXml(values, sheet.written + 1 + i)
      if (++i % ROWS_PER_PIECE === 0) {
        pushText(entry, piece)
        piece = ''
      }
    }
    if (i !== sheet.count) throw new Error(`工作表行数不符：应为 ${sheet.count}，实为 ${i}`)
    pushText(entry, piece + writer.tail, true)
  }
  // Last, once every sheet has named its texts.
  const table = add(SHARED_STRINGS)
  const pieces = [...strings.pieces()]
  pieces.forEach((text, i) => pushText(table, text, i === pieces.length - 1))
  zip.end()
  if (failure) throw failure

  return joinBytes(out)
}

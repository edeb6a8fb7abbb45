// The backup workbook read row by row from its zip: each sheet's XML is
// inflated in pieces and its rows turned into cell values (shared and
// inline strings, rich text, the _xHHHH_ escapes, numbers and dates by
// their number format, errors, booleans, formulas, merged cells). A
// five-year ledger takes seconds and little memory this way. Whatever the
// file holds is read in one pass of each part, every piece of text looked at
// a bounded number of times; a file past the bounds of the largest ledger a
// restore takes, or one that breaks the rules of its format, is refused
// with a message that says so.
import { entryText, zipEntries } from './zip-entries.js'
import { attributes, childNamed, childrenNamed, decodeEscapes, documentRoot, localName, parseFragment, plainXml, textOf, xmlText } from './excel-restore-xml.js'
import { ExcelBackupError, damaged, fail } from './excel-restore-error.js'

const MIB = 1 << 20

// The bounds of a file the restore reads: a ledger of 500,000 orders (three
// lines each) written by this program is about 1.2 GB of XML in its detail
// sheet and 1.5 GB in all, and 2 million rows.
export const LIMITS = Object.freeze({
  fileBytes: 512 * MIB,
  entryBytes: 1536 * MIB,
  totalBytes: 2048 * MIB,
  partBytes: 32 * MIB,
  sharedStringsBytes: 256 * MIB,
  sheetRows: 2 * 1048576,
  rowBytes: 16 * MIB,
  mergedCells: 4 * 1048576,
  orders: 500000,
  cellUnits: 32767,
  readMs: 10 * 60 * 1000,
})

export const FORMULA = Object.freeze({ formula: '' })

const escapeRe = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
const ATTRS = String.raw`((?:\s+[^\s=/>]+\s*=\s*(?:"[^"<]*"|'[^'<]*'))*)\s*(\/?)>`
const SPACE = /\S/

function skipSpace(text, at) {
  for (let c = text.charCodeAt(at); c === 32 || c === 10 || c === 9 || c === 13; c = text.charCodeAt(++at));
  return at
}

// ---- elements in a stream -------------------------------------------------

// The pieces of a part (already plain XML) taken apart into its head, runs
// of complete elements `element` inside its root `root` (or inside the
// root's `container`), and its tail. `take(text, attrs, start, end, prefix)`
// gets each element: its attributes' text, where its content lies in
// `text`, and the prefix the part's names carry; after each run of them the
// generator yields, so that the caller reads the part as fast as it uses
// it. `tail(piece)` gets what follows the elements. The text of an element
// is joined once, however many pieces it spans, so a long element costs no
// more per byte than a short one.
async function* elementRuns(pieces, { root, container, element, where, maxElement, take, tail = () => {} }) {
  const iterator = pieces[Symbol.asyncIterator]()
  try {
    yield* runsOf(iterator, { root, container, element, where, maxElement, take, tail })
  } finally {
    await iterator.return?.()
  }
}

async function* runsOf(iterator, { root, container, element, where, maxElement, take, tail }) {
  const next = async () => {
    const step = await iterator.next()
    return step.done ? undefined : step.value
  }
  // The root's first tag tells the prefix the part's names carry, if any.
  const ROOT = new RegExp(`<([^\\s/>:]+:)?${root}${ATTRS}`, 'y')
  let head = ''
  let found
  for (;;) {
    const lt = head.indexOf('<')
    if (lt >= 0) {
      if (SPACE.test(head.slice(0, lt))) damaged(`${where}不是预期的内容`)
      ROOT.lastIndex = lt
      found = ROOT.exec(head)
      if (found) break
      // Not the root's tag yet: more text may complete it, unless its name already shows another.
      const nameEnd = head.slice(lt + 1).search(/[\s/>]/)
      if (nameEnd >= 0 && localName(head.slice(lt + 1, lt + 1 + nameEnd)) !== root) damaged(`${where}不是预期的内容`)
    }
    if (head.length > maxElement) damaged(`${where}的开头过长`)
    const piece = await next()
    if (piece === undefined) damaged(`${where}不完整`)
    head += piece
  }
  const prefix = found[1] ?? ''
  const pattern = escapeRe(prefix)
  const end = `</${prefix}${container ?? root}>`
  const close = `</${prefix}${element}>`
  const rootEnd = `</${prefix}${root}>`
  let rest = head.slice(ROOT.lastIndex)
  const rootOpen = found[3] !== '/'
  let inside = rootOpen
  if (container && rootOpen) {
    // The container's start tag, looked for in new text only.
    const START = new RegExp(`<${pattern}${container}${ATTRS}`, 'y')
    const startText = `<${prefix}${container}`
    const parts = [rest]
    let length = rest.length
    let probe = rest
    for (;;) {
      const at = probe.indexOf(startText)
      if (at >= 0) {
        const all = parts.length > 1 ? parts.join('') : parts[0]
        START.lastIndex = all.length - probe.length + at
        const m = START.exec(all)
        if (m) {
          rest = all.slice(START.lastIndex)
          inside = m[2] !== '/'
          break
        }
      }
      if (probe.includes(rootEnd)) {
        const all = parts.join('')
        rest = all.slice(all.indexOf(rootEnd))
        inside = false
        break
      }
      const piece = await next()
      if (piece === undefined) damaged(`${where}不完整`)
      parts.push(piece)
      length += piece.length
      if (length > maxElement) damaged(`${where}的开头过长`)
      // A tag may straddle two pieces; an attribute list is short here.
      probe = (at >= 0 ? probe.slice(at) : probe.slice(-(startText.length + 1024))) + piece
    }
  }

  const OPEN = new RegExp(`<${pattern}${element}${ATTRS}`, 'y')
  const openText = `<${prefix}${element}`
  const PARTIAL_OPEN = new RegExp(`^<${pattern}${element}(?:\\s+[^\\s=/>]+\\s*=\\s*(?:"[^"<]*"|'[^'<]*'))*(?:\\s+[^\\s=/>]*(?:\\s*=\\s*(?:"[^"<]*|'[^'<]*)?)?)?\\s*/?$`)
  // Whether text[at...] may be an element or the end, cut short.
  const mayGoOn = (text, at) => {
    const left = text.slice(at)
    if (openText.startsWith(left) || end.startsWith(left)) return true
    return left.startsWith(openText) && PARTIAL_OPEN.test(left)
  }
  // The complete elements of `text` from its start: where they end, how
  // many there were, whether the end of the elements was met, and whether
  // the next element's start tag is there without its end.
  function consume(text, from = 0) {
    let at = from
    let count = 0
    for (;;) {
      at = skipSpace(text, at)
      if (at >= text.length) break
      if (text.startsWith(end, at)) return { at: at + end.length, count, ended: true }
      OPEN.lastIndex = at
      const m = OPEN.exec(text)
      if (!m) {
        if (mayGoOn(text, at)) break
        damaged(`${where}的内容无法读取`)
      }
      const start = OPEN.lastIndex
      if (m[2] === '/') {
        take(text, m[1], start, start, prefix)
        at = start
      } else {
        const stop = text.indexOf(close, start)
        if (stop < 0) return { at, count, ended: false, open: true }
        if (stop - at > maxElement) damaged(`${where}中有过大的内容`)
        take(text, m[1], start, stop, prefix)
        at = stop + close.length
      }
      count++
    }
    return { at, count, ended: false }
  }

  let tailText = rest
  if (inside) {
    const RUN = MIB
    const CARRY = 1 << 16
    let parts = rest ? [rest] : []
    let length = rest.length
    let nextTry = 0
    let probeTail = ''
    let ended = false
    // An element whose end is still to come is joined once its end tag is
    // in; runs of empty elements, which have no end tag, every megabyte.
    let open = false
    for (;;) {
      if (length > 0 && (nextTry === 0 || length >= nextTry)) {
        let text = parts.length === 1 ? parts[0] : null
        let run
        if (!text && parts.length === 2 && parts[0].length <= CARRY) {
          // The usual case: the element cut at the end of the last piece is
          // finished with the new piece's text up to its first end tag, and
          // the rest of the new piece is read where it stands, uncopied.
          const [left, piece] = parts
          const first = piece.indexOf(close)
          if (first >= 0) {
            const cut = first + close.length
            const head = left + piece.slice(0, cut)
            const carried = consume(head)
            if (!carried.ended && carried.at === head.length) {
              text = piece
              run = consume(piece, cut)
              run.count += carried.count
            } else {
              // The elements' end, or something left in the joint: what is
              // left of both, as one text.
              text = head.slice(carried.at) + piece.slice(cut)
              run = { ...carried, at: 0 }
            }
          }
        }
        if (!text) text = parts.join('')
        run ??= consume(text)
        if (run.count) yield run.count
        if (run.ended) {
          tailText = text.slice(run.at)
          ended = true
          break
        }
        const left = text.slice(run.at)
        if (left.length > maxElement) damaged(`${where}中有过大的内容`)
        parts = left ? [left] : []
        length = left.length
        open = run.open === true
        nextTry = open ? Infinity : run.at > 0 ? length + RUN : Math.max(RUN, length * 2)
        probeTail = left.slice(-end.length)
      }
      const piece = await next()
      if (piece === undefined) break
      parts.push(piece)
      length += piece.length
      const probe = probeTail + piece
      probeTail = probe.slice(-end.length)
      if (probe.includes(close) || probe.includes(end)) nextTry = 0
      else if (open && length > maxElement) damaged(`${where}中有过大的内容`)
    }
    if (!ended) damaged(`${where}不完整`)
  }

  // The tail, and the root's end within it (the end of the elements when they are the root's).
  let closed = !rootOpen || (inside && !container)
  let probe = ''
  for (let piece = tailText; piece !== undefined; piece = await next()) {
    if (!piece) continue
    tail(piece)
    probe = probe.slice(-rootEnd.length) + piece
    if (probe.includes(rootEnd)) closed = true
  }
  if (!closed) damaged(`${where}不完整`)
}

// ---- shared strings -----------------------------------------------------------

// The text of a string item (<si>) or inline string (<is>): its <t>, or
// the <t> of its runs joined; phonetic runs are not part of it.
function stringText(node) {
  let text = ''
  for (const child of node.children) {
    if (child.name === 't') text += decodeEscapes(textOf(child))
    else if (child.name === 'r') for (const t of childrenNamed(child, 't')) text += decodeEscapes(textOf(t))
  }
  return text
}

const QUICK_STRING = /<t(?: xml:space="preserve")?>([^<]*)<\/t>/y

async function sharedStrings(pieces, limits) {
  const strings = []
  const where = '共享文本部件'
  const runs = elementRuns(pieces, {
    root: 'sst',
    element: 'si',
    where,
    maxElement: limits.rowBytes,
    take(text, _attrs, start, end) {
      QUICK_STRING.lastIndex = start
      const m = QUICK_STRING.exec(text)
      if (m && QUICK_STRING.lastIndex === end) strings.push(cellString(m[1]))
      else strings.push(start === end ? '' : stringText(parseFragment(text.slice(start, end), where)))
    },
  })
  for await (const _count of runs) { /* every string is kept */ }
  return strings
}

// ---- number formats --------------------------------------------------------

// The built-in formats that are dates.
const BUILT_IN_DATES = new Set([14, 15, 16, 17, 18, 19, 20, 21, 22, 45, 46, 47])

function isDateFormat(code) {
  if (!code) return false
  return /[ymdhMsb]+/.test(code.replace(/\[[^\]]*]/g, '').replace(/"[^"]*"/g, ''))
}

// For each cell style, whether its numbers read as dates.
function dateStyles(xml) {
  if (xml === undefined) return []
  const root = documentRoot(xml, 'styleSheet', '样式部件')
  const codes = new Map()
  const formats = childNamed(root, 'numFmts')
  for (const fmt of formats ? childrenNamed(formats, 'numFmt') : []) {
    const a = attributes(fmt.attrs)
    codes.set(parseInt(a.numFmtId, 10), (a.formatCode ?? '').replace(/[\\](.)/g, '$1'))
  }
  const xfs = childNamed(root, 'cellXfs')
  return (xfs ? childrenNamed(xfs, 'xf') : []).map((xf) => {
    const id = parseInt(attributes(xf.attrs).numFmtId, 10)
    if (!id) return false
    return codes.has(id) ? isDateFormat(codes.get(id)) : BUILT_IN_DATES.has(id)
  })
}

function excelDate(serial, date1904) {
  return new Date(Math.round((serial - 25569 + (date1904 ? 1462 : 0)) * 24 * 3600 * 1000))
}

// The text of a <t> as it stands in the XML, read: most need nothing done.
const NOT_PLAIN = /[\r&]|_x/
const cellString = (raw) => (NOT_PLAIN.test(raw) ? decodeEscapes(xmlText(raw)) : raw)

// A row's tag as this program and most writers write it.
const USUAL_ROW = /^ r="([0-9]+)"(?: spans="[0-9:]*")?(?: x14ac:dyDescent="[0-9.]*")?$/

// ---- cells ------------------------------------------------------------------

const MAX_COLUMN = 16384
const columnCache = new Map()
function columnOf(letters) {
  let col = columnCache.get(letters)
  if (col === undefined) {
    col = 0
    for (let i = 0; i < letters.length; i++) col = col * 26 + letters.charCodeAt(i) - 64
    if (letters.length > 3 || col > MAX_COLUMN) return 0
    columnCache.set(letters, col)
  }
  return col
}

const CELL_REF = /^\$?([A-Za-z]{1,3})\$?([0-9]+)$/

// A cell reference's row and column (1-based), or none.
function cellAt(ref) {
  const m = CELL_REF.exec(ref)
  if (!m) return null
  const col = columnOf(m[1].toUpperCase())
  const row = parseInt(m[2], 10)
  return col && row >= 1 ? { row, col } : null
}

// The usual cell, as this program, the ledger service and spreadsheet
// programs write it: its column, style, type, and <v> or inline text.
const quickCell = (prefix) =>
  new RegExp(
    `\\s*<${prefix}c r="([A-Z]{1,3})[0-9]+"(?: s="([0-9]+)")?(?: t="([a-zA-Z]+)")?(?:/>|>(?:<${prefix}v>([^<]*)</${prefix}v>|<${prefix}is><${prefix}t(?: xml:space="preserve")?>([^<]*)</${prefix}t></${prefix}is>)?</${prefix}c>)`,
    'y',
  )

function rowReader({ strings, styles, date1904, where }) {
  let rowNumber = 0
  const isDate = (styleId) => styles[styleId] === true

  // A cell's value from its type, style and texts: <v> (decoded XML) and
  // inline (its escapes decoded too).
  function value(type, styleId, text, inline, formula) {
    if (formula) return FORMULA
    switch (type) {
      case 's': {
        if (text === '') return null
        if (!/^\s*[0-9]+\s*$/.test(text)) damaged(`${where}第 ${rowNumber} 行有无法读取的共享文本编号`)
        const shared = strings?.[parseInt(text, 10)]
        if (shared === undefined) damaged(`${where}第 ${rowNumber} 行引用了不存在的共享文本`)
        return shared === '' ? null : shared
      }
      case 'inlineStr':
        if (inline !== undefined) return inline === '' ? null : inline
        return text === '' ? null : decodeEscapes(text)
      case 'str':
        return text === '' ? null : decodeEscapes(text)
      case 'b':
        return text === '' ? null : text.trim() === 'true' || (parseInt(text, 10) || 0) !== 0
      case 'e':
        return text === '' ? null : { error: text }
      case 'd': {
        if (text === '') return null
        const date = new Date(text.trim())
        if (Number.isNaN(date.getTime())) damaged(`${where}第 ${rowNumber} 行有无法读取的日期“${text}”`)
        return date
      }
      default: {
        if (inline !== undefined) return inline === '' ? null : inline
        if (text === '') return null
        const n = text.trim() === '' ? NaN : Number(text)
        if (!Number.isFinite(n)) damaged(`${where}第 ${rowNumber} 行有无法读取的数字“${text}”`)
        return isDate(styleId) ? excelDate(n, date1904) : n
      }
    }
  }

  function put(values, col, v) {
    if (v !== null) values[col] = v
    else delete values[col]
  }

  // Cells the quick pattern does not take: any attribute order or quoting,
  // formulas, rich text, elements of extensions.
  function generalCells(fragment, values, lastCol) {
    const top = parseFragment(fragment, where)
    if (SPACE.test(top.raw.join(''))) damaged(`${where}第 ${rowNumber} 行的内容无法读取`)
    let col = lastCol
    for (const node of top.children) {
      if (node.name !== 'c') continue
      const a = attributes(node.attrs)
      if (a.r !== undefined) {
        const at = cellAt(a.r)
        if (!at) damaged(`${where}第 ${rowNumber} 行有无法读取的单元格位置“${a.r}”`)
        col = at.col
      } else if (++col > MAX_COLUMN) damaged(`${where}第 ${rowNumber} 行的单元格超出表格`)
      let text = ''
      let inline
      let formula = false
      for (const part of node.children) {
        if (part.name === 'v') text += textOf(part)
        else if (part.name === 'is') inline = (inline ?? '') + stringText(part)
        else if (part.name === 'f') {
          // A formula's text makes it one; so does a shared or array formula's later cell, which has none.
          if (part.raw.join('') !== '' || attributes(part.attrs).t) formula = true
        }
      }
      put(values, col, value(a.t, a.s ? parseInt(a.s, 10) || 0 : 0, text, inline, formula))
    }
  }

  const patterns = new Map()
  return function cells(prefix, number, text, start, end) {
    rowNumber = number
    let QUICK = patterns.get(prefix)
    if (!QUICK) patterns.set(prefix, (QUICK = quickCell(prefix)))
    const values = []
    let at = start
    let lastCol = 0
    while (at < end) {
      QUICK.lastIndex = at
      const m = QUICK.exec(text)
      if (!m || QUICK.lastIndex > end) break
      const col = columnOf(m[1])
      if (!col) damaged(`${where}第 ${rowNumber} 行的单元格超出表格`)
      const type = m[3]
      const v = m[5] !== undefined
        ? (m[5] === '' ? null : cellString(m[5]))
        : value(type, m[2] === undefined ? 0 : +m[2], m[4] === undefined ? '' : xmlText(m[4]), undefined, false)
      put(values, col, v)
      lastCol = col
      at = QUICK.lastIndex
    }
    at = skipSpace(text, at)
    if (at < end) generalCells(text.slice(at, end), values, lastCol)
    return values
  }
}

// ---- merged cells ---------------------------------------------------------------

const MERGE_TAG = /<([^\s/>!?]+)((?:\s+[^\s=/>]+\s*=\s*(?:"[^"<]*"|'[^'<]*'))*)\s*\/?>/g

// Gathers the merged ranges of a sheet's tail, a piece at a time.
function mergeCollector(where, limits) {
  const ranges = []
  let area = 0
  let carry = ''
  return {
    ranges,
    take(piece) {
      const text = carry + piece
      MERGE_TAG.lastIndex = 0
      let last = 0
      let m
      while ((m = MERGE_TAG.exec(text)) !== null) {
        last = MERGE_TAG.lastIndex
        if (m[1] !== 'mergeCell' && !m[1].endsWith(':mergeCell')) continue
        const [from, to = from] = (attributes(m[2]).ref ?? '').split(':')
        const a = cellAt(from)
        const b = cellAt(to)
        if (!a || !b) damaged(`${where}有无法读取的合并单元格`)
        const range = { r1: Math.min(a.row, b.row), r2: Math.max(a.row, b.row), c1: Math.min(a.col, b.col), c2: Math.max(a.col, b.col) }
        area += (range.r2 - range.r1 + 1) * (range.c2 - range.c1 + 1)
        if (area > limits.mergedCells) fail(`${where}中合并的单元格过多，请取消合并后再恢复`)
        if (range.r2 > range.r1 || range.c2 > range.c1) ranges.push(range)
      }
      const lt = text.lastIndexOf('<')
      carry = lt >= last ? text.slice(lt) : ''
      if (carry.length > limits.rowBytes) damaged(`${where}中有过大的内容`)
    },
  }
}

// Every cell of a merged range holds the value of its first (top left)
// cell, as spreadsheet programs show it; rows come in order, so the first
// row of a range is met before the rest.
function mergeApplier(ranges) {
  const sorted = [...ranges].sort((x, y) => x.r1 - y.r1)
  let next = 0
  let active = []
  return function apply(number, values) {
    while (next < sorted.length && sorted[next].r1 <= number) active.push({ ...sorted[next++], value: null })
    if (!active.length) return
    for (const range of active) {
      if (range.r1 === number) range.value = values[range.c1] ?? null
      for (let c = range.c1; c <= range.c2; c++) {
        if (number === range.r1 && c === range.c1) continue
        if (range.value === null) delete values[c]
        else values[c] = range.value
      }
    }
    active = active.filter((range) => range.r2 > number)
  }
}

// ---- the workbook ------------------------------------------------------------

// A relationship's target as a part name, from the folder "xl/".
function partPath(target) {
  const path = target.startsWith('/') ? target.slice(1) : `xl/${target}`
  const out = []
  for (const segment of path.split('/')) {
    if (segment === '..') out.pop()
    else if (segment !== '.' && segment !== '') out.push(segment)
  }
  return out.join('/')
}

// The sheets by name (in the order of the workbook), the parts of the
// shared strings and styles, and the date system.
function workbookParts(workbookXml, relationsXml) {
  const root = documentRoot(workbookXml, 'workbook', '工作簿部件')
  const date1904 = childrenNamed(root, 'workbookPr').some((p) => ['1', 'true'].includes(attributes(p.attrs).date1904))
  const targets = new Map()
  const byType = new Map()
  if (relationsXml !== undefined) {
    for (const rel of childrenNamed(documentRoot(relationsXml, 'Relationships', '工作簿的关系部件'), 'Relationship')) {
      const a = attributes(rel.attrs)
      if (a.TargetMode === 'External' || a.Target === undefined) continue
      targets.set(a.Id, partPath(a.Target))
      const type = (a.Type ?? '').split('/').pop()
      if (!byType.has(type)) byType.set(type, partPath(a.Target))
    }
  }
  const sheets = []
  const names = new Set()
  for (const sheet of childrenNamed(childNamed(root, 'sheets') ?? { children: [] }, 'sheet')) {
    const a = attributes(sheet.attrs)
    const id = Object.entries(a).find(([key]) => key.endsWith(':id'))?.[1]
    const name = a.name ?? ''
    const folded = name.toLowerCase()
    if (names.has(folded)) fail(`工作簿中有多个名为“${name}”的工作表，不能用于恢复`)
    names.add(folded)
    sheets.push({ name, path: targets.get(id) })
  }
  return {
    sheets,
    date1904,
    sharedStrings: byType.get('sharedStrings') ?? 'xl/sharedStrings.xml',
    styles: byType.get('styles') ?? 'xl/styles.xml',
  }
}

const joined = async (pieces) => {
  const out = []
  for await (const piece of pieces) out.push(piece)
  return out.join('')
}

// The workbook as the restore rules read it: `read(rules)` runs
// `rules(book)`, where `book.sheet(name)` gives the sheet's header cells
// (row 1) and its data rows (from row 2, each { number, values } with the
// cell values by column) in batches, or undefined; the rules run again when
// the end of a sheet shows merged cells that the rows already read did not
// know of. options: limits (in place of LIMITS), native (the inflater),
// onProgress (the share of the sheets read; `sheets`, their names, where
// not all of them are read), now (the clock), piece (the size of the
// text's pieces, for the tests).
export async function openStreamedBook(bytes, options = {}) {
  const limits = { ...LIMITS, ...options.limits }
  const now = options.now ?? (() => Date.now())
  const deadline = now() + limits.readMs
  const entries = zipEntries(bytes, limits)
  let inflated = 0
  let expected = 1
  let shown = 0
  const onBytes = (n) => {
    inflated += n
    const share = Math.min(0.99, inflated / expected)
    if (options.onProgress && share - shown >= 0.01) options.onProgress((shown = share))
  }
  const read = (entry, limit, where) => plainXml(entryText(bytes, entry, { native: options.native, piece: options.piece, limit, where, onBytes }), where)
  const whole = (path, where) => (entries.has(path) ? joined(read(entries.get(path), limits.partBytes, where)) : undefined)

  const workbookXml = await whole('xl/workbook.xml', '工作簿部件')
  if (workbookXml === undefined) fail('文件不是 Excel 工作簿（缺少工作簿部件），请选择本系统导出的备份文件')
  const parts = workbookParts(workbookXml, await whole('xl/_rels/workbook.xml.rels', '工作簿的关系部件'))
  const stylesXml = await whole(parts.styles, '样式部件')
  const stringsEntry = entries.get(parts.sharedStrings)
  const counted = options.sheets ? parts.sheets.filter((s) => options.sheets.includes(s.name)) : parts.sheets
  expected = (stringsEntry?.size ?? 0) + counted.reduce((n, s) => n + (entries.get(s.path)?.size ?? 0), 0) || 1
  const context = {
    strings: stringsEntry ? await sharedStrings(read(stringsEntry, limits.sharedStringsBytes, '共享文本部件'), limits) : null,
    styles: dateStyles(stylesXml),
    date1904: parts.date1904,
  }
  // The merged ranges of each sheet read to its end, by part.
  const merges = new Map()

  // One pass of a sheet's rows, in batches as they are read.
  async function* rowsOf(sheet, attempt) {
    const where = `“${sheet.name}”工作表`
    const entry = entries.get(sheet.path)
    if (!entry) damaged(`${where}的内容缺失`)
    attempt.open.add(sheet.path)
    const known = merges.get(sheet.path)
    const apply = known?.length ? mergeApplier(known) : null
    const collector = known ? null : mergeCollector(where, limits)
    const cells = rowReader({ ...context, where })
    let previous = 0
    let count = 0
    let batch = []
    const runs = elementRuns(read(entry, limits.entryBytes, where), {
      root: 'worksheet',
      container: 'sheetData',
      element: 'row',
      where,
      maxElement: limits.rowBytes,
      take(text, attrs, start, end, prefix) {
        if (++count > limits.sheetRows) fail(`${where}超过 ${limits.sheetRows} 行，超出可恢复的最大账本（50 万笔订单）`)
        const simple = USUAL_ROW.exec(attrs)
        const r = simple ? simple[1] : attributes(attrs).r
        const number = r === undefined ? previous + 1 : /^[0-9]+$/.test(r) ? parseInt(r, 10) : 0
        if (number < 1) damaged(`${where}有无法读取的行号“${r}”`)
        if (number <= previous) damaged(`${where}的行顺序有误（第 ${number} 行排在第 ${previous} 行之后）`)
        previous = number
        const values = cells(prefix, number, text, start, end)
        apply?.(number, values)
        batch.push({ number, values })
      },
      tail: (piece) => collector?.take(piece),
    })
    for await (const _count of runs) {
      if (now() > deadline) fail(`读取备份文件超过 ${Math.round(limits.readMs / 60000)} 分钟仍未完成，已停止：文件过大或已损坏`)
      const rows = batch
      batch = []
      yield rows
    }
    attempt.complete.add(sheet.path)
    if (collector) {
      merges.set(sheet.path, collector.ranges)
      if (collector.ranges.length) attempt.stale = true
    }
  }

  function bookFor(attempt) {
    return {
      sheet(name) {
        const found = parts.sheets.find((s) => s.name === name)
        if (!found) return undefined
        return {
          async headerCells() {
            for await (const rows of rowsOf(found, attempt)) {
              if (!rows.length) continue
              const cells = []
              if (rows[0].number === 1) rows[0].values.forEach((value, col) => cells.push([col, value]))
              return cells
            }
            return []
          },
          async *batches() {
            for await (const rows of rowsOf(found, attempt)) {
              const data = rows[0]?.number === 1 ? rows.slice(1) : rows
              if (data.length) yield data
            }
          },
        }
      },
    }
  }

  async function readWith(rules) {
    for (;;) {
      const attempt = { open: new Set(), complete: new Set(), stale: false }
      let payload
      let fault = null
      try {
        payload = await rules(bookFor(attempt))
      } catch (err) {
        if (!(err instanceof ExcelBackupError)) throw err
        fault = err
      }
      // Merged cells show only at a sheet's end: a sheet left part-read is read to it.
      for (const path of attempt.open) {
        if (attempt.complete.has(path) || merges.has(path)) continue
        for await (const _rows of rowsOf(parts.sheets.find((s) => s.path === path), attempt)) { /* to its end */ }
      }
      if (attempt.stale) continue
      if (fault) throw fault
      return payload
    }
  }

  return { read: readWith }
}

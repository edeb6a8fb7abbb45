// The backup workbook read row by row from its zip: each sheet's XML is
// inflated in pieces and its rows turned into cell values exactly as the
// workbook library gives them (shared and inline strings, rich text, the
// _xHHHH_ escapes, numbers and dates by their number format, errors,
// booleans, formulas). A five-year ledger takes seconds and little memory
// this way, against a minute and gigabytes for the library's document.
// Whatever this reader does not mirror exactly (merged cells, hyperlinks,
// XML it does not expect) throws `NotStreamable`, and the caller falls back
// to the library, so a workbook reads the same either way.
import { NotStreamable, entryText, wholeText, zipEntries } from './zip-entries.js'

export { NotStreamable }

const refuse = (why) => {
  throw new NotStreamable(why)
}

// --- XML text -------------------------------------------------------------

const NAMED = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" }
const REFERENCE = /&(?:#x([0-9a-fA-F]+)|#([0-9]+)|(amp|lt|gt|quot|apos));/g
const NOT_PLAIN = /[&\r\x00-\x08\x0B\x0C\x0E-\x1F\uFFFE\uFFFF]/
const NOT_XML = /[\x00-\x08\x0B\x0C\x0E-\x1F\uFFFE\uFFFF]/

function character(code) {
  if (!(code === 9 || code === 10 || code === 13 || (code >= 0x20 && code <= 0xd7ff) || (code >= 0xe000 && code <= 0xfffd) || (code >= 0x10000 && code <= 0x10ffff))) {
    refuse('a character reference XML does not allow')
  }
  return String.fromCodePoint(code)
}

// Text content as the XML parser hands it on: line ends folded to LF,
// references decoded.
function xmlText(raw) {
  if (!NOT_PLAIN.test(raw)) return raw
  if (NOT_XML.test(raw)) refuse('a character XML does not allow')
  const text = raw.includes('\r') ? raw.replace(/\r\n?/g, '\n') : raw
  if (!text.includes('&')) return text
  if (text.replace(REFERENCE, '').includes('&')) refuse('an unknown entity')
  return text.replace(REFERENCE, (_, hex, dec, name) => (name ? NAMED[name] : character(hex ? parseInt(hex, 16) : parseInt(dec, 10))))
}

const ATTRIBUTE = /\s+([^\s=/>]+)\s*=\s*(?:"([^"<]*)"|'([^'<]*)')/y

function attributes(text) {
  const found = {}
  let at = 0
  while (at < text.length) {
    ATTRIBUTE.lastIndex = at
    const m = ATTRIBUTE.exec(text)
    if (!m) {
      if (/^\s*$/.test(text.slice(at))) break
      refuse('attributes it cannot read')
    }
    const raw = m[2] ?? m[3]
    // Attribute values have their white space normalised; none of ours has any.
    if (/[\t\n\r]/.test(raw) || m[1] in found) refuse('an attribute it does not expect')
    found[m[1]] = xmlText(raw)
    at = ATTRIBUTE.lastIndex
  }
  return found
}

function tags(xml, name) {
  const pattern = new RegExp(`<${name}(\\s[^>]*?)?/?>`, 'g')
  return [...xml.matchAll(pattern)].map((m) => attributes(m[1] ?? ''))
}

function requireRoot(xml, root) {
  if (!new RegExp(`<${root}[\\s>]`).test(xml)) refuse(`no ${root} element`)
  if (xml.includes('<!--') || xml.includes('<![CDATA[')) refuse('comments or character data')
}

// --- shared strings and rich text -----------------------------------------

const ESCAPED = /_x([0-9A-F]{4})_/g
const unescape = (text) => (text.includes('_x') ? text.replace(ESCAPED, (_, hex) => String.fromCharCode(parseInt(hex, 16))) : text)

// The text of a <t>: the library decodes the workbook's _xHHHH_ escapes there.
const T_ELEMENT = /<t(?:\s[^>]*)?(?:\/>|>([^<]*)<\/t>)/y
const R_PROPERTIES = /<rPr(?:\s[^>]*)?(?:\/>|>[\s\S]*?<\/rPr>)/y
const PHONETIC = /<(?:rPh(?:\s[^>]*)?(?:\/>|>[\s\S]*?<\/rPh>)|phoneticPr(?:\s[^>]*)?\/>)/y

function sticky(pattern, text, at) {
  pattern.lastIndex = at
  const m = pattern.exec(text)
  return m && m.index === at ? m : null
}

// XML white space: space, tab, CR, LF.
function skipSpace(text, at) {
  for (let c = text.charCodeAt(at); c === 32 || c === 10 || c === 9 || c === 13; c = text.charCodeAt(++at));
  return at
}

// One run of rich text: its text, or none when it has no <t>.
function run(body) {
  let text
  let at = skipSpace(body, 0)
  while (at < body.length) {
    let m
    if ((m = sticky(T_ELEMENT, body, at))) text = unescape(xmlText(m[1] ?? ''))
    else if ((m = sticky(R_PROPERTIES, body, at))) { /* the run's font */ }
    else refuse('a rich text run it does not know')
    at = skipSpace(body, at + m[0].length)
  }
  return { text }
}

const RUN = /<r>([\s\S]*?)<\/r>/y

// A shared string: its text, its runs as rich text, or (neither) the empty
// object the library keeps for it.
function sharedString(body) {
  let value = {}
  let text = false
  let at = skipSpace(body, 0)
  while (at < body.length) {
    let m
    if ((m = sticky(T_ELEMENT, body, at))) {
      value = unescape(xmlText(m[1] ?? ''))
      text = true
    } else if ((m = sticky(RUN, body, at))) {
      if (text) refuse('a shared string of text and runs')
      ;(value.richText ??= []).push(run(m[1]))
    } else if (!(m = sticky(PHONETIC, body, at))) refuse('a shared string it does not know')
    at = skipSpace(body, at + m[0].length)
  }
  if (text && Array.isArray(value.richText)) refuse('a shared string of text and runs')
  return value
}

function sharedStrings(xml) {
  requireRoot(xml, 'sst')
  return [...xml.matchAll(/<si(?:\s[^>]*)?(?:\/>|>([\s\S]*?)<\/si>)/g)].map((m) => sharedString(m[1] ?? ''))
}

// --- number formats --------------------------------------------------------

// The built-in formats the library knows as dates.
const BUILT_IN_DATES = new Set([14, 15, 16, 17, 18, 19, 20, 21, 22, 45, 46, 47])

function isDateFormat(code) {
  if (!code) return false
  return /[ymdhMsb]+/.test(code.replace(/\[[^\]]*]/g, '').replace(/"[^"]*"/g, ''))
}

// For each cell style, whether its numbers read as dates; null without a
// style sheet (no number is a date then).
function dateStyles(xml) {
  if (xml === undefined) return null
  requireRoot(xml, 'styleSheet')
  const codes = new Map()
  for (const fmt of tags(xml.match(/<numFmts[\s>][\s\S]*?<\/numFmts>/)?.[0] ?? '', 'numFmt')) {
    codes.set(parseInt(fmt.numFmtId, 10), (fmt.formatCode ?? refuse('a number format without code')).replace(/[\\](.)/g, '$1'))
  }
  const xfs = xml.match(/<cellXfs[\s>][\s\S]*?<\/cellXfs>/)?.[0]
  const styles = tags(xfs ?? '', 'xf').map(({ numFmtId }) => {
    const id = parseInt(numFmtId, 10)
    if (!id) return false
    return codes.has(id) ? isDateFormat(codes.get(id)) : BUILT_IN_DATES.has(id)
  })
  // The library cannot look up a style then; let it say so.
  return styles.length ? styles : 'none'
}

// --- cells -----------------------------------------------------------------

const FORMULA = Object.freeze({ formula: '' })

const decodeAgain = (text) => text.replace(/&([a-z]*);/g, (c) => ({ '&lt;': '<', '&gt;': '>', '&amp;': '&', '&apos;': "'", '&quot;': '"' })[c] ?? c)

function excelDate(serial, date1904) {
  return new Date(Math.round((serial - 25569 + (date1904 ? 1462 : 0)) * 24 * 3600 * 1000))
}

const columnCache = new Map()
function columnOf(letters) {
  let col = columnCache.get(letters)
  if (col === undefined) {
    if (letters.length > 3) refuse('a column beyond the sheet')
    col = 0
    for (let i = 0; i < letters.length; i++) col = col * 26 + letters.charCodeAt(i) - 64
    if (col > 16384) refuse('a column beyond the sheet')
    columnCache.set(letters, col)
  }
  return col
}

// The inline string of a cell: its plain text (as it stands, without
// unescaping, as the library reads it) and its runs.
function inlineString(body, cell) {
  let at = skipSpace(body, 0)
  while (at < body.length) {
    let m
    if ((m = sticky(T_ELEMENT, body, at))) cell.text += m[1] === undefined ? '' : xmlText(m[1])
    else if ((m = sticky(RUN, body, at))) (cell.runs ??= []).push(run(m[1]))
    else refuse('an inline string it does not know')
    at = skipSpace(body, at + m[0].length)
  }
}

const F_ELEMENT = /<f(\s[^>]*?)?(?:\/>|>([^<]*)<\/f>)/y
const V_ELEMENT = /<v(?:\s[^>]*)?(?:\/>|>([^<]*)<\/v>)/y
const IS_ELEMENT = /<is(?:\s[^>]*)?(?:\/>|>([\s\S]*?)<\/is>)/y

// A cell's contents: the text of <v> and of an inline <t> run together, as
// the library collects them, its runs, and whether it holds a formula.
function cellParts(body) {
  const cell = { text: '', runs: null, formula: false }
  let at = skipSpace(body, 0)
  while (at < body.length) {
    let m
    if ((m = sticky(F_ELEMENT, body, at))) {
      // A formula's text makes it one; without text (a shared formula's
      // later cells) the library's answer depends on the sheets read before.
      if (m[2] !== undefined && m[2] !== '') cell.formula = true
      else if (attributes(m[1] ?? '').t) refuse('a formula without its text')
    } else if ((m = sticky(V_ELEMENT, body, at))) cell.text += m[1] === undefined ? '' : xmlText(m[1])
    else if ((m = sticky(IS_ELEMENT, body, at))) inlineString(m[1] ?? '', cell)
    else refuse('a cell it does not know')
    at = skipSpace(body, at + m[0].length)
  }
  return cell
}

// --- rows ------------------------------------------------------------------

// The usual cell, as this program and spreadsheet programs write it.
const PLAIN_CELL = /\s*<c r="([A-Z]+)[0-9]+"(?: s="([0-9]+)")?(?: t="([a-zA-Z]+)")?(?:\/>|>(?:<v>([^<&\r]*)<\/v>)?<\/c>)/y
const ANY_CELL = /<c(\s[^>]*?)?(\/?)>/y

function rowReader({ strings, styles, date1904 }) {
  const isDate = (styleId) => {
    if (!styleId || styles === null) return false
    if (styles === 'none') refuse('a cell style without styles')
    return styles[styleId] === true
  }

  function value(type, styleId, text, runs, formula) {
    if (formula) return FORMULA
    if (runs) {
      if (text !== '' || type !== 'inlineStr') refuse('rich text it does not expect')
      return { richText: runs }
    }
    if (text === '') return null
    switch (type) {
      case 's': {
        const index = parseInt(text, 10)
        if (!strings) return index
        const shared = strings[index]
        if (shared === undefined) refuse('a shared string that is not there')
        return shared
      }
      case 'str':
        return decodeAgain(text)
      case 'inlineStr':
        return text
      case 'b':
        return parseInt(text, 10) !== 0
      case 'e':
        return { error: text }
      default: {
        const n = parseFloat(text)
        return isDate(styleId) ? excelDate(n, date1904) : n
      }
    }
  }

  // values[col], only the cells with a value.
  function put(values, col, styleId, v) {
    if (v !== null) values[col] = v
    else if (styleId) delete values[col]
  }

  return function cells(body) {
    const values = []
    let at = 0
    for (;;) {
      // The usual cells one after another, in one run of the pattern.
      PLAIN_CELL.lastIndex = at
      let m
      while ((m = PLAIN_CELL.exec(body)) !== null) {
        const styleId = m[2] === undefined ? 0 : +m[2]
        put(values, columnOf(m[1]), styleId, value(m[3], styleId, m[4] ?? '', null, false))
        at = PLAIN_CELL.lastIndex
      }
      at = skipSpace(body, at)
      if (at >= body.length) break
      if (!(m = sticky(ANY_CELL, body, at))) refuse('a row it does not know')
      const attrs = attributes(m[1] ?? '')
      const ref = /^([A-Z]+)[0-9]+$/.exec(attrs.r ?? '')
      if (!ref) refuse('a cell without a usable reference')
      let end = at + m[0].length
      let parts = { text: '', runs: null, formula: false }
      if (m[2] !== '/') {
        const close = body.indexOf('</c>', end)
        if (close < 0) refuse('a cell that does not end')
        parts = cellParts(body.slice(end, close))
        end = close + 4
      }
      const styleId = attrs.s ? parseInt(attrs.s, 10) : 0
      put(values, columnOf(ref[1]), styleId, value(attrs.t, styleId, parts.text, parts.runs, parts.formula))
      at = end
    }
    return values
  }
}

// A row's tag as the writers write it (double quotes, nothing to decode)
// needs only its number and style; any other goes through the full reader.
const USUAL_ROW = /<row r="([0-9]+)"(?: spans="[0-9:]*")?(?: x14ac:dyDescent="[0-9.]*")?>/y
const SIMPLE_TAG = /^(?:\s+[\w:]+="[^"&<\t\n\r]*")*\s*$/
const ROW_NUMBER = /\sr="([^"]*)"/
const ROW_STYLE = /\ss="([^"]*)"/

function rowAttributes(tag) {
  if (!SIMPLE_TAG.test(tag)) return attributes(tag)
  return { r: ROW_NUMBER.exec(tag)?.[1], s: ROW_STYLE.exec(tag)?.[1] }
}

// The rows of one sheet's XML, as batches of { number, values }, read as
// the XML arrives; a sheet that merges cells or carries hyperlinks is
// refused once its end shows it.
async function* sheetRows(pieces, context) {
  const cells = rowReader(context)
  let buffer = ''
  let at = 0
  let stage = 'head'
  let previous = 0
  let tail = ''
  let batch = []
  // The rows read so far go out before the next piece is waited for.
  async function* more() {
    if (batch.length) {
      yield batch
      batch = []
    }
    const next = await pieces.next()
    if (next.done) return false
    buffer = buffer.slice(at) + next.value
    at = 0
    return true
  }
  for (;;) {
    if (stage === 'head') {
      const found = buffer.search(/<sheetData[\s/>]/)
      if (found < 0) {
        if (!(yield* more())) refuse('a sheet without data')
        continue
      }
      if (!/<worksheet[\s>]/.test(buffer.slice(0, found))) refuse('a sheet it does not know')
      const open = buffer.indexOf('>', found)
      if (open < 0) {
        if (!(yield* more())) refuse('a sheet that ends early')
        continue
      }
      stage = buffer[open - 1] === '/' ? 'tail' : 'rows'
      at = open + 1
      continue
    }
    if (stage === 'rows') {
      at = skipSpace(buffer, at)
      if (buffer.length - at < 12) {
        if (yield* more()) continue
        refuse('a sheet that ends early')
      }
      if (buffer.startsWith('</sheetData>', at)) {
        stage = 'tail'
        at += 12
        continue
      }
      if (!buffer.startsWith('<row', at) || !/[\s/>]/.test(buffer[at + 4])) refuse('sheet data it does not know')
      const open = buffer.indexOf('>', at)
      const selfClosed = open > 0 && buffer[open - 1] === '/'
      const close = open < 0 ? -1 : selfClosed ? open + 1 : buffer.indexOf('</row>', open)
      if (close < 0) {
        if (yield* more()) continue
        refuse('a row that does not end')
      }
      USUAL_ROW.lastIndex = at
      const usual = USUAL_ROW.exec(buffer)
      const attrs = usual && USUAL_ROW.lastIndex === open + 1 ? { r: usual[1] } : rowAttributes(buffer.slice(at + 4, selfClosed ? open - 1 : open))
      if (!/^[0-9]+$/.test(attrs.r ?? '')) refuse('a row without its number')
      const number = parseInt(attrs.r, 10)
      if (number <= previous) refuse('rows out of order')
      if (attrs.s && parseInt(attrs.s, 10) && (context.styles === null || context.styles === 'none')) refuse('a row style without styles')
      previous = number
      const values = selfClosed ? [] : cells(buffer.slice(open + 1, close))
      at = selfClosed ? close : close + 6
      batch.push({ number, values })
      continue
    }
    tail += buffer.slice(at)
    buffer = ''
    at = 0
    if (!(yield* more())) break
  }
  if (/<mergeCell[\s/>]|<hyperlink[\s/>]/.test(tail)) refuse('merged cells or hyperlinks')
}

// --- the workbook ------------------------------------------------------------

const WORKSHEET_PATH = /xl\/worksheets\/sheet(\d+)[.]xml/

// The sheets by name, as the library names and finds them.
function sheetPaths(entries, workbook = '', relations = '') {
  if (workbook) requireRoot(workbook, 'workbook')
  if (relations) requireRoot(relations, 'Relationships')
  const targets = new Map()
  for (const rel of tags(relations, 'Relationship')) targets.set(rel.Id, rel.Target)
  const byId = []
  const used = new Set()
  for (const sheet of tags(workbook, 'sheet')) {
    const target = targets.get(sheet['r:id'])
    if (target === undefined) continue
    const path = `xl/${target.replace(/^(\s|\/xl\/)+/, '')}`
    if (!entries.has(path) || !WORKSHEET_PATH.test(path)) continue
    if (used.has(path) || !/^[0-9]+$/.test(sheet.sheetId ?? '')) refuse('sheets it does not know')
    used.add(path)
    let name = sheet.name ?? `sheet${sheet.sheetId}`
    if (name === '' || name === 'History' || /[*?:/\\[\]]/.test(name) || /(^')|('$)/.test(name)) refuse('a sheet name the library refuses')
    name = name.slice(0, 31)
    if (byId.some((s) => s && s.name.toLowerCase() === name.toLowerCase())) refuse('two sheets of one name')
    byId[parseInt(sheet.sheetId, 10)] = { name, path }
  }
  return byId.filter(Boolean)
}

// The workbook as the restore rules read it: `sheet(name)` gives the
// sheet's header cells and its data rows (from row 2, each its cell values
// by column) in batches, or undefined.
// `confirm()` reads every sheet the library would have read to its end, so
// that a workbook refused for its later parts is refused before a fault of
// its rows is reported.
export async function openStreamedBook(bytes, options) {
  const entries = zipEntries(bytes)
  const text = async (name) => (entries.has(name) ? wholeText(bytes, entries.get(name), options) : undefined)
  const stringsXml = await text('xl/sharedStrings.xml')
  const workbookXml = await text('xl/workbook.xml')
  const context = {
    strings: stringsXml === undefined ? null : sharedStrings(stringsXml),
    styles: dateStyles(await text('xl/styles.xml')),
    date1904: tags(workbookXml ?? '', 'workbookPr').some((p) => p.date1904 === '1'),
  }
  const sheets = sheetPaths(entries, workbookXml, await text('xl/_rels/workbook.xml.rels'))
  const complete = new Set()

  async function* rowsOf(path) {
    yield* sheetRows(entryText(bytes, entries.get(path), options), context)
    complete.add(path)
  }

  function sheetOf({ path }) {
    return {
      async headerCells() {
        for await (const [first] of rowsOf(path)) {
          const cells = []
          if (first.number === 1) first.values.forEach((value, col) => cells.push([col, value]))
          return cells
        }
        return []
      },
      async *batches() {
        for await (const batch of rowsOf(path)) {
          const rows = []
          for (const { number, values } of batch) if (number >= 2) rows.push(values)
          yield rows
        }
      },
    }
  }

  return {
    sheet(name) {
      const found = sheets.find((s) => s.name === name)
      return found ? sheetOf(found) : undefined
    },
    async confirm() {
      for (const path of entries.keys()) {
        if (!WORKSHEET_PATH.test(path) || complete.has(path)) continue
        for await (const _rows of rowsOf(path)) { /* read to its end */ }
      }
    },
  }
}

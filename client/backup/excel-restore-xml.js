// XML as a workbook's parts hold it, read as an XML parser reads it, as far
// as a workbook needs: comments and processing instructions dropped, CDATA
// turned into plain text, the five entities and character references, line
// ends folded, attribute values normalised. A part that declares a document
// type (which could define entities of its own) or breaks the rules of XML
// is refused as damaged. Every step is linear in the text it is given.
import { damaged } from './excel-restore-error.js'

// Characters a document may not hold, raw or as a reference.
const NOT_XML = /[\x00-\x08\x0B\x0C\x0E-\x1F\uFFFE\uFFFF]/

const TEXT = 0
const COMMENT = 1
const INSTRUCTION = 2
const CDATA = 3
const CLOSING = { [COMMENT]: '-->', [INSTRUCTION]: '?>', [CDATA]: ']]>' }

const escapeData = (text) => (/[&<]/.test(text) ? text.replace(/[&<]/g, (c) => (c === '&' ? '&amp;' : '&lt;')) : text)

// The pieces of a part with comments, processing instructions (the XML
// declaration among them) and CDATA sections taken out, the latter as
// escaped text; `where` names the part in refusals.
export async function* plainXml(pieces, where) {
  let state = TEXT
  let carry = ''
  for await (const piece of pieces) {
    if (NOT_XML.test(piece)) damaged(`${where}含有 XML 不允许的字符`)
    const text = carry ? carry + piece : piece
    carry = ''
    if (state === TEXT && !text.includes('<!') && !text.includes('<?')) {
      // The usual piece: nothing to take out, but perhaps the start of something at its end.
      if (text.endsWith('<')) {
        carry = '<'
        if (text.length > 1) yield text.slice(0, -1)
      } else yield text
      continue
    }
    const out = []
    let at = 0
    let bang = -2
    let question = -2
    while (at < text.length) {
      if (state === TEXT) {
        if (bang !== -1 && bang < at) bang = text.indexOf('<!', at)
        if (question !== -1 && question < at) question = text.indexOf('<?', at)
        const next = bang < 0 ? question : question < 0 ? bang : Math.min(bang, question)
        if (next < 0) {
          const end = text.endsWith('<') ? text.length - 1 : text.length
          out.push(text.slice(at, end))
          carry = text.slice(end)
          break
        }
        out.push(text.slice(at, next))
        if (next === question) {
          state = INSTRUCTION
          at = next + 2
          continue
        }
        const start = text.slice(next, next + 9)
        if (start.startsWith('<!--')) {
          state = COMMENT
          at = next + 4
        } else if (start === '<![CDATA[') {
          state = CDATA
          at = next + 9
        } else if (next + 9 > text.length && ('<!--'.startsWith(start) || '<![CDATA['.startsWith(start))) {
          carry = text.slice(next)
          break
        } else {
          damaged(`${where}含有文档类型声明`)
        }
        continue
      }
      const closing = CLOSING[state]
      const end = text.indexOf(closing, at)
      if (end < 0) {
        const keep = Math.max(at, text.length - closing.length + 1)
        if (state === CDATA) out.push(escapeData(text.slice(at, keep)))
        carry = text.slice(keep)
        break
      }
      if (state === CDATA) out.push(escapeData(text.slice(at, end)))
      state = TEXT
      at = end + closing.length
    }
    const joined = out.join('')
    if (joined) yield joined
  }
  if (state !== TEXT || carry) damaged(`${where}不完整`)
}

const NAMED = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" }
const REFERENCE = /&([^;&<\s]*)(;?)/g

function character(code) {
  const allowed = code === 9 || code === 10 || code === 13 || (code >= 0x20 && code <= 0xd7ff) || (code >= 0xe000 && code <= 0xfffd) || (code >= 0x10000 && code <= 0x10ffff)
  if (!allowed) damaged('含有 XML 不允许的字符引用')
  return String.fromCodePoint(code)
}

function reference(_, name, semicolon) {
  if (!semicolon) damaged(name ? `含有不完整的字符引用“&${name}”` : '含有未转义的“&”')
  if (Object.hasOwn(NAMED, name)) return NAMED[name]
  if (/^#[0-9]+$/.test(name)) return character(parseInt(name.slice(1), 10))
  if (/^#x[0-9a-fA-F]+$/.test(name)) return character(parseInt(name.slice(2), 16))
  return damaged(`含有无法识别的字符引用“&${name};”`)
}

// Text content as the parser hands it on: line ends folded to LF, references decoded.
const NOT_PLAIN = /[\r&]/
export function xmlText(raw) {
  if (!NOT_PLAIN.test(raw)) return raw
  const text = raw.includes('\r') ? raw.replace(/\r\n?/g, '\n') : raw
  return text.includes('&') ? text.replace(REFERENCE, reference) : text
}

// An attribute value: line ends folded, then each white space character a
// space; references decoded last, so that one written as a reference stays.
const attributeValue = (raw) => xmlText(/[\t\n\r]/.test(raw) ? raw.replace(/\r\n?/g, '\n').replace(/[\t\n]/g, ' ') : raw)

const ATTRIBUTE = /\s+([^\s=/>]+)\s*=\s*(?:"([^"<]*)"|'([^'<]*)')/y
const BLANK = /^\s*$/

// The attributes of a tag's text after its name, by name.
export function attributes(text) {
  const found = {}
  let at = 0
  while (at < text.length) {
    ATTRIBUTE.lastIndex = at
    const m = ATTRIBUTE.exec(text)
    if (!m) {
      if (BLANK.test(text.slice(at))) break
      damaged('含有无法读取的属性')
    }
    if (Object.hasOwn(found, m[1])) damaged(`含有重复的属性“${m[1]}”`)
    found[m[1]] = attributeValue(m[2] ?? m[3])
    at = ATTRIBUTE.lastIndex
  }
  return found
}

// A tag whose attribute values may hold any ">"; the groups: "/" of an end
// tag, the name, the attributes' text, "/" of an empty element.
export const TAG_SOURCE = String.raw`<(\/?)([^\s/>]+)((?:\s+[^\s=/>]+\s*=\s*(?:"[^"<]*"|'[^'<]*'))*)\s*(\/?)>`
const TAG = new RegExp(TAG_SOURCE, 'y')

export const localName = (name) => name.slice(name.indexOf(':') + 1)

// A complete piece of XML (comments and the like already out) as a tree:
// { name (without prefix), attrs (the text, read by `attributes`), children,
// raw (the text content, undecoded) }. For the small parts and for what the
// quick readers of rows and strings do not know.
export function parseFragment(xml, where) {
  const root = { name: '', attrs: '', children: [], raw: [] }
  const stack = [root]
  let at = 0
  while (at < xml.length) {
    const lt = xml.indexOf('<', at)
    const end = lt < 0 ? xml.length : lt
    if (end > at) stack[stack.length - 1].raw.push(xml.slice(at, end))
    if (lt < 0) break
    TAG.lastIndex = lt
    const m = TAG.exec(xml)
    if (!m || (m[1] && (m[3] || m[4]))) damaged(`${where}的 XML 无法读取`)
    const name = localName(m[2])
    if (m[1]) {
      if (stack.length === 1 || stack[stack.length - 1].tag !== m[2]) damaged(`${where}的 XML 标签不成对`)
      stack.pop()
    } else {
      const node = { name, tag: m[2], attrs: m[3], children: [], raw: [] }
      stack[stack.length - 1].children.push(node)
      if (!m[4]) stack.push(node)
    }
    at = TAG.lastIndex
  }
  if (stack.length !== 1) damaged(`${where}不完整`)
  return root
}

export const textOf = (node) => xmlText(node.raw.join(''))
export const childrenNamed = (node, name) => node.children.filter((child) => child.name === name)
export const childNamed = (node, name) => node.children.find((child) => child.name === name)

// A small part read whole: its root element, which must have that name.
export function documentRoot(xml, name, where) {
  const top = parseFragment(xml, where)
  if (top.children.length !== 1 || top.children[0].name !== name || !BLANK.test(top.raw.join(''))) damaged(`${where}不是预期的内容`)
  return top.children[0]
}

// The workbook's own escape of a text: every _xHHHH_, in either case as
// spreadsheet programs write it, is the character it names; _x005F_ is the
// underscore, so an escaped literal escape reads back as that literal.
const ESCAPED_TEXT = /_x([0-9A-Fa-f]{4})_/g
export const decodeEscapes = (value) =>
  value.includes('_x') ? value.replace(ESCAPED_TEXT, (_, hex) => String.fromCharCode(parseInt(hex, 16))) : value

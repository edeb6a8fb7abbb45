// The rows of the two ledger-sized sheets ("订单汇总" and "销售明细") made
// straight from the bundle's bytes: the orders' JSON is read here byte by
// byte and each cell's XML written into the sheet's bytes, without a string
// or an object per value. This engine decodes text at about 80 MB/s and
// encodes it at 120 MB/s, while a loop over bytes runs at a gigabyte a
// second; a five-year ledger's orders are 150 MB of JSON.
//
// The cells are exactly those of the cell rules (workbook-cells.js): a value
// read here is a plain string, a plain decimal, a literal or absent; any
// other value (a string with escapes, a number in exponent form) goes
// through the rules themselves, and so does a whole order that is not as
// the service writes them (items that are not an array of objects, a key
// with escapes).
import {
  OTHER_LABEL, PAID_LABEL, SALE_MODE_LABELS, STATUS_LABELS, UNIT_LABELS, UNPAID_LABEL, VEHICLE_LABELS,
  WEIGHED_TON_LABEL, itemCells, number, orderCells, paymentLabel, saleModeLabel, statusLabel, text, timeText, unitLabel, vehicleLabel,
} from './workbook-cells.js'
import { SHEETS, columnLetters, dataStyles, keepsSpace, sharedOnly, xmlText } from './workbook-sheets.js'

const encoder = new TextEncoder()
const decoder = new TextDecoder()
const bytesOf = (s) => encoder.encode(s)

// ---- the bytes of a sheet, handed on in pieces ----------------------------

const PIECE = 1 << 16

// Collects a sheet's bytes; every full piece goes to onPiece, which answers
// { taken, wait }: once `taken` settles the piece's buffer is used again (a
// new buffer of this size costs the engine a clear of its memory), and
// `wait`, a promise to wait for or nothing, is kept in `pending`.
export class ByteSink {
  constructor(onPiece) {
    this.onPiece = onPiece
    this.free = []
    this.buf = new Uint8Array(PIECE)
    this.pos = 0
    this.pending = undefined
  }
  room(n) {
    if (this.pos + n <= this.buf.length) return
    this.flush()
    if (n > this.buf.length) this.buf = new Uint8Array(n)
  }
  flush() {
    if (this.pos === 0) return
    const full = this.buf
    const piece = full.subarray(0, this.pos)
    this.buf = this.free.pop() ?? new Uint8Array(PIECE)
    this.pos = 0
    const { taken, wait } = this.onPiece(piece) ?? {}
    if (taken && full.length === PIECE) taken.then(() => this.free.push(full))
    if (wait) this.pending = wait
  }
  // Most pieces are a few bytes of markup: a loop copies those faster than
  // the engine's own copy, which a call costs more than the bytes.
  put(bytes) {
    const n = bytes.length
    if (this.pos + n > this.buf.length) this.room(n)
    const buf = this.buf
    let p = this.pos
    if (n <= 32) for (let k = 0; k < n; k++) buf[p++] = bytes[k]
    else {
      buf.set(bytes, p)
      p += n
    }
    this.pos = p
  }
  // The bytes [s, e) of src.
  putRange(src, s, e) {
    const n = e - s
    if (this.pos + n > this.buf.length) this.room(n)
    const buf = this.buf
    let p = this.pos
    for (let k = s; k < e; k++) buf[p++] = src[k]
    this.pos = p
  }
  ascii(s) {
    this.room(s.length)
    const buf = this.buf
    let p = this.pos
    for (let k = 0; k < s.length; k++) buf[p++] = s.charCodeAt(k)
    this.pos = p
  }
  text(s) {
    this.put(encoder.encode(s))
  }
  digits(n) {
    this.ascii(String(n))
  }
}

// ---- reading the orders' JSON --------------------------------------------

const QUOTE = 34
const BACKSLASH = 92
const COMMA = 44
const COLON = 58
const OPEN_BRACE = 123
const CLOSE_BRACE = 125
const OPEN_BRACKET = 91
const CLOSE_BRACKET = 93

// Kinds of a value read.
const NONE = 0
const PLAIN = 1 // a string without escapes
const ESCAPED = 2 // a string with escapes
const NUMBER = 3
const NULL = 4
const TRUE = 5
const FALSE = 6
const OTHER = 7 // an object or an array

class JsonFault extends SyntaxError {}
const fault = (at) => Object.assign(new JsonFault('备份数据不完整'), { at })

const isSpace = (b) => b === 32 || b === 10 || b === 13 || b === 9

// The members a row reads, by name; every other member is read and left.
const ORDER_KEYS = ['order_no', 'sold_at', 'customer_name', 'customer_phone', 'payment_status', 'status', 'subtotal', 'freight_total', 'total_amount', 'notes', 'items']
const ITEM_KEYS = ['product_name', 'product_code', 'sale_mode', 'category', 'vehicle_type', 'quantity', 'quantity_unit', 'unit_price', 'freight_amount', 'line_amount', 'tare_weight_ton', 'gross_weight_ton', 'net_weight_ton', 'stat_ton']
const O = Object.fromEntries(ORDER_KEYS.map((k, i) => [k, i]))
const I = Object.fromEntries(ITEM_KEYS.map((k, i) => [k, i]))

function keyTable(keys) {
  const byLength = new Map()
  keys.forEach((key, id) => {
    const b = bytesOf(key)
    if (!byLength.has(b.length)) byLength.set(b.length, [])
    byLength.get(b.length).push({ b, id })
  })
  return byLength
}
const ORDER_TABLE = keyTable(ORDER_KEYS)
const ITEM_TABLE = keyTable(ITEM_KEYS)

function keyId(table, src, s, e) {
  const candidates = table.get(e - s)
  if (!candidates) return -1
  outer: for (const { b, id } of candidates) {
    for (let k = 0; k < b.length; k++) if (src[s + k] !== b[k]) continue outer
    return id
  }
  return -1
}

// The values of one object's members: for member m its kind and its span
// (a string's with its quotes).
class Slots {
  constructor(n) {
    this.kind = new Uint8Array(n)
    this.start = new Int32Array(n)
    this.end = new Int32Array(n)
  }
  clear() {
    this.kind.fill(NONE)
  }
}

// Reads a string from its opening quote; answers the index after its
// closing quote, with `escaped` telling whether it holds an escape.
function scanString(src, i, end, out) {
  let escaped = false
  for (let k = i + 1; k < end; k++) {
    const b = src[k]
    if (b === QUOTE) {
      out.escaped = escaped
      return k + 1
    }
    if (b === BACKSLASH) {
      escaped = true
      k++
    } else if (b < 32) throw fault(k)
  }
  throw fault(end)
}

// A number as JSON writes it; answers the index after it.
function scanNumber(src, i, end) {
  let k = i
  if (src[k] === 45) k++
  if (src[k] === 48) k++
  else if (src[k] >= 49 && src[k] <= 57) while (src[k] >= 48 && src[k] <= 57) k++
  else throw fault(k)
  if (src[k] === 46) {
    k++
    if (!(src[k] >= 48 && src[k] <= 57)) throw fault(k)
    while (src[k] >= 48 && src[k] <= 57) k++
  }
  if (src[k] === 101 || src[k] === 69) {
    k++
    if (src[k] === 43 || src[k] === 45) k++
    if (!(src[k] >= 48 && src[k] <= 57)) throw fault(k)
    while (src[k] >= 48 && src[k] <= 57) k++
  }
  if (k > end) throw fault(end)
  return k
}

const WORD_NULL = bytesOf('null')
const WORD_TRUE = bytesOf('true')
const WORD_FALSE = bytesOf('false')

function scanWord(src, i, word, kind) {
  for (let k = 1; k < word.length; k++) if (src[i + k] !== word[k]) throw fault(i + k)
  scan.kind = kind
  return i + word.length
}

function skipSpace(src, i, end) {
  while (i < end && isSpace(src[i])) i++
  return i
}

// Reads any value (checking it is JSON); answers { kind, end }.
const scan = { escaped: false, kind: NONE }
function scanValue(src, i, end) {
  const b = src[i]
  if (b === QUOTE) {
    const e = scanString(src, i, end, scan)
    scan.kind = scan.escaped ? ESCAPED : PLAIN
    return e
  }
  if (b === 45 || (b >= 48 && b <= 57)) {
    scan.kind = NUMBER
    return scanNumber(src, i, end)
  }
  if (b === 110) return scanWord(src, i, WORD_NULL, NULL)
  if (b === 116) return scanWord(src, i, WORD_TRUE, TRUE)
  if (b === 102) return scanWord(src, i, WORD_FALSE, FALSE)
  if (b === OPEN_BRACE || b === OPEN_BRACKET) {
    const e = skipNested(src, i, end)
    scan.kind = OTHER
    return e
  }
  throw fault(i)
}

// An object or array, checked and left; answers the index after it.
function skipNested(src, i, end) {
  const close = src[i] === OPEN_BRACE ? CLOSE_BRACE : CLOSE_BRACKET
  const isObject = close === CLOSE_BRACE
  let k = skipSpace(src, i + 1, end)
  if (src[k] === close) return k + 1
  for (;;) {
    if (isObject) {
      if (src[k] !== QUOTE) throw fault(k)
      k = skipSpace(src, scanString(src, k, end, scan), end)
      if (src[k] !== COLON) throw fault(k)
      k = skipSpace(src, k + 1, end)
    }
    k = skipSpace(src, scanValue(src, k, end), end)
    if (src[k] === COMMA) {
      k = skipSpace(src, k + 1, end)
      continue
    }
    if (src[k] === close) return k + 1
    throw fault(k)
  }
}

// Reads an object's members into slots by the table; answers the index
// after it, or -1 when a member name holds an escape (the caller then reads
// the object by the rules). `onArray(id, index)` reads a member whose value
// is an array itself and answers the index after it, or -1.
function readObject(src, i, end, table, slots, onArray) {
  slots.clear()
  let k = skipSpace(src, i + 1, end)
  if (src[k] === CLOSE_BRACE) return k + 1
  for (;;) {
    if (src[k] !== QUOTE) throw fault(k)
    const keyEnd = scanString(src, k, end, scan)
    if (scan.escaped) return -1
    const id = keyId(table, src, k + 1, keyEnd - 1)
    k = skipSpace(src, keyEnd, end)
    if (src[k] !== COLON) throw fault(k)
    k = skipSpace(src, k + 1, end)
    const valueStart = k
    if (id >= 0 && onArray && src[k] === OPEN_BRACKET) {
      k = onArray(id, k)
      if (k < 0) return -1
      slots.kind[id] = OTHER
    } else {
      k = scanValue(src, k, end)
      if (id >= 0) slots.kind[id] = scan.kind
    }
    if (id >= 0) {
      slots.start[id] = valueStart
      slots.end[id] = k
    }
    k = skipSpace(src, k, end)
    if (src[k] === COMMA) {
      k = skipSpace(src, k + 1, end)
      continue
    }
    if (src[k] === CLOSE_BRACE) return k + 1
    throw fault(k)
  }
}

// ---- writing cells ----------------------------------------------------------

const C_OPEN = bytesOf('<c r="')
const TEXT_OPEN = bytesOf('" t="inlineStr"><is><t>')
const TEXT_OPEN_KEEP = bytesOf('" t="inlineStr"><is><t xml:space="preserve">')
const TEXT_CLOSE = bytesOf('</t></is></c>')
const AMP = bytesOf('&amp;')
const LT = bytesOf('&lt;')
const GT = bytesOf('&gt;')
const QUOT = bytesOf('&quot;')
const APOS = bytesOf('&apos;')
const UNDERSCORE_ESCAPE = bytesOf('_x005F')

const isHex = (b) => (b >= 48 && b <= 57) || (b >= 65 && b <= 70) || (b >= 97 && b <= 102)

// Whether the code point at [i, e) or ending at e is one of the script's
// white space characters (the rule that keeps a text's spaces): a JSON
// string holds no raw control characters, so here the blank and the
// Unicode spaces.
function spaceAt(src, i) {
  const b = src[i]
  if (b === 32) return true
  if (b === 0xc2) return src[i + 1] === 0xa0
  if (b === 0xe1) return src[i + 1] === 0x9a && src[i + 2] === 0x80
  if (b === 0xe2) {
    const c = src[i + 1]
    const d = src[i + 2]
    return (c === 0x80 && ((d >= 0x80 && d <= 0x8a) || d === 0xa8 || d === 0xa9 || d === 0xaf)) || (c === 0x81 && d === 0x9f)
  }
  if (b === 0xe3) return src[i + 1] === 0x80 && src[i + 2] === 0x80
  if (b === 0xef) return src[i + 1] === 0xbb && src[i + 2] === 0xbf
  return false
}
function spaceBefore(src, s, e) {
  let k = e - 1
  while (k > s && (src[k] & 0xc0) === 0x80) k--
  return spaceAt(src, k)
}

// Whether [s, e) is well-formed UTF-8 (a text with a broken sequence goes
// through the rules, which replace it as the decoder does).
function wellFormed(src, s, e) {
  for (let k = s; k < e; k++) {
    const b = src[k]
    if (b < 0x80) continue
    let n
    let lo = 0x80
    let hi = 0xbf
    if (b >= 0xc2 && b <= 0xdf) n = 1
    else if (b >= 0xe0 && b <= 0xef) {
      n = 2
      if (b === 0xe0) lo = 0xa0
      if (b === 0xed) hi = 0x9f
    } else if (b >= 0xf0 && b <= 0xf4) {
      n = 3
      if (b === 0xf0) lo = 0x90
      if (b === 0xf4) hi = 0x8f
    } else return false
    if (k + n >= e) return false
    const c = src[k + 1]
    if (c < lo || c > hi) return false
    for (let j = 2; j <= n; j++) if ((src[k + j] & 0xc0) !== 0x80) return false
    k += n
  }
  return true
}

// The text of a plain string [s, e) (without its quotes) as the cell rules
// and the XML make it; `time`: the time text rule (the first "T" a blank, a
// last "Z" left out).
function putPlainText(sink, src, s, e, time) {
  if (time && e > s && src[e - 1] === 90) e--
  sink.room((e - s) * 7)
  const buf = sink.buf
  let p = sink.pos
  let timeDone = !time
  for (let k = s; k < e; k++) {
    const b = src[k]
    if (b >= 0x3f && b !== 0x5f) {
      // letters, digits above "?", and every byte of a multibyte character
      if (!timeDone && b === 84) {
        buf[p++] = 32
        timeDone = true
      } else buf[p++] = b
      continue
    }
    switch (b) {
      case 38: buf.set(AMP, p); p += AMP.length; break
      case 60: buf.set(LT, p); p += LT.length; break
      case 62: buf.set(GT, p); p += GT.length; break
      case 34: buf.set(QUOT, p); p += QUOT.length; break
      case 39: buf.set(APOS, p); p += APOS.length; break
      case 0x5f:
        // a literal _xHHHH_ keeps its underscore escaped; the match is left whole
        if (k + 6 < e && src[k + 1] === 120 && isHex(src[k + 2]) && isHex(src[k + 3]) && isHex(src[k + 4]) && isHex(src[k + 5]) && src[k + 6] === 0x5f) {
          buf.set(UNDERSCORE_ESCAPE, p)
          p += UNDERSCORE_ESCAPE.length
          buf.set(src.subarray(k, k + 7), p)
          p += 7
          k += 6
        } else buf[p++] = b
        break
      default:
        buf[p++] = b
    }
  }
  sink.pos = p
}

// A value read as the rules read values: from its JSON text.
const valueOf = (src, slots, m) => (slots.kind[m] === NONE ? undefined : JSON.parse(decoder.decode(src.subarray(slots.start[m], slots.end[m]))))

function putRef(sink, letters, row) {
  sink.put(C_OPEN)
  sink.put(letters)
  sink.put(row)
}

const SHARED_OPEN = bytesOf('" t="s"><v>')

function putSharedCell(sink, letters, row, index) {
  putRef(sink, letters, row)
  sink.put(SHARED_OPEN)
  sink.digits(index)
  sink.put(NUMBER_CLOSE)
}

// A text cell of a value given as the rules made it.
function putTextCell(sink, letters, row, value, shared) {
  if (sharedOnly(value)) {
    putSharedCell(sink, letters, row, shared.ref(value))
    return
  }
  putRef(sink, letters, row)
  sink.put(keepsSpace(value) ? TEXT_OPEN_KEEP : TEXT_OPEN)
  sink.text(xmlText(value))
  sink.put(TEXT_CLOSE)
}

// Whether the rules would escape something in the plain text [s, e): a
// literal _xHHHH_.
function escapesIn(src, s, e) {
  for (let k = s; k < e; k++) {
    const b = src[k]
    if (b === 0x5f && k + 6 < e && src[k + 1] === 120 && src[k + 6] === 0x5f && isHex(src[k + 2]) && isHex(src[k + 3]) && isHex(src[k + 4]) && isHex(src[k + 5])) return true
  }
  return false
}

function putTextField(sink, letters, row, src, slots, m, time, shared) {
  const kind = slots.kind[m]
  if (kind === PLAIN) {
    const s = slots.start[m] + 1
    const e = slots.end[m] - 1
    const empty = e === s || (time && e === s + 1 && src[s] === 90)
    if (!empty && wellFormed(src, s, e) && !escapesIn(src, s, e)) {
      putRef(sink, letters, row)
      const keep = e > s && (spaceAt(src, s) || spaceBefore(src, s, e))
      sink.put(keep ? TEXT_OPEN_KEEP : TEXT_OPEN)
      putPlainText(sink, src, s, e, time)
      sink.put(TEXT_CLOSE)
      return
    }
    const value = decoder.decode(src.subarray(s, e))
    putTextCell(sink, letters, row, time ? timeText(value) : text(value), shared)
    return
  }
  const value = kind === NONE || kind === NULL ? undefined : valueOf(src, slots, m)
  putTextCell(sink, letters, row, time ? timeText(value) : text(value), shared)
}

// A plain decimal [s, e) as the script reads it (Number), or undefined when
// it is not one: an optional minus, digits with at most one point, at most
// 15 digits in all, so that the value is the exact quotient of two exact
// numbers, rounded once.
const POWERS = Array.from({ length: 23 }, (_, k) => 10 ** k)
function plainDecimal(src, s, e) {
  let k = s
  let negative = false
  if (src[k] === 45) {
    negative = true
    k++
  }
  let m = 0
  let digits = 0
  let fraction = 0
  let point = false
  for (; k < e; k++) {
    const b = src[k]
    if (b >= 48 && b <= 57) {
      m = m * 10 + (b - 48)
      digits++
      if (point) fraction++
    } else if (b === 46 && !point) point = true
    else return undefined
  }
  if (digits === 0 || digits > 15 || fraction > 22) return undefined
  const value = fraction ? m / POWERS[fraction] : m
  return negative ? -value : value
}

// Whether the JSON number [s, e) is written by the script (String of its
// value) exactly as it stands: no exponent, no leading zero, no last zero of
// a fraction, not a negative zero, at most 15 digits (so that they are the
// value's shortest form), and not below the script's 1e-6 switch to exponents.
function printsAsItself(src, s, e) {
  let k = s
  const negative = src[k] === 45
  if (negative) k++
  const intStart = k
  while (k < e && src[k] >= 48 && src[k] <= 57) k++
  const intLength = k - intStart
  if (intLength === 0 || (intLength > 1 && src[intStart] === 48)) return false
  let nonZero = src[intStart] !== 48
  let significant = nonZero ? intLength : 0
  let leadingZeros = 0
  if (k < e) {
    if (src[k] !== 46) return false
    k++
    const fractionStart = k
    for (; k < e && src[k] >= 48 && src[k] <= 57; k++) {
      if (src[k] !== 48) nonZero = true
      if (nonZero) significant++
      else leadingZeros++
    }
    if (k !== e || k === fractionStart || src[e - 1] === 48) return false
  }
  if (!nonZero) return !negative
  if (src[intStart] === 48 && leadingZeros >= 6) return false
  return significant <= 15
}

const NUMBER_OPEN = bytesOf('"><v>')
const NUMBER_CLOSE = bytesOf('</v></c>')
const EMPTY_CLOSE = bytesOf('"/>')

function putNumberField(sink, letters, row, style, src, slots, m) {
  const kind = slots.kind[m]
  let n = null
  if (kind === NUMBER && printsAsItself(src, slots.start[m], slots.end[m])) {
    putRef(sink, letters, row)
    sink.put(style)
    sink.put(NUMBER_OPEN)
    sink.putRange(src, slots.start[m], slots.end[m])
    sink.put(NUMBER_CLOSE)
    return
  }
  if (kind === NUMBER || kind === PLAIN) {
    const s = kind === PLAIN ? slots.start[m] + 1 : slots.start[m]
    const e = kind === PLAIN ? slots.end[m] - 1 : slots.end[m]
    const plain = plainDecimal(src, s, e)
    n = plain !== undefined ? plain : number(kind === PLAIN ? decoder.decode(src.subarray(s, e)) : valueOf(src, slots, m))
  } else if (kind !== NONE && kind !== NULL) n = number(valueOf(src, slots, m))
  putRef(sink, letters, row)
  sink.put(style)
  if (n === null) {
    sink.put(EMPTY_CLOSE)
    return
  }
  sink.put(NUMBER_OPEN)
  sink.ascii(String(n))
  sink.put(NUMBER_CLOSE)
}

// Label tables as bytes: a plain string is looked up by its bytes.
function labelTable(table) {
  return Object.entries(table).map(([key, label]) => ({ key: bytesOf(key), label: bytesOf(xmlText(label)) }))
}
const SALE_MODES = labelTable(SALE_MODE_LABELS)
const UNITS = labelTable(UNIT_LABELS)
const STATUSES = labelTable(STATUS_LABELS)
const VEHICLES = labelTable(VEHICLE_LABELS)
const TON = bytesOf('ton')
const AGGREGATE = bytesOf('aggregate')
const UNPAID = bytesOf('unpaid')
const LABEL = {
  other: bytesOf(OTHER_LABEL),
  empty: new Uint8Array(0),
  paid: bytesOf(PAID_LABEL),
  unpaid: bytesOf(UNPAID_LABEL),
  weighed: bytesOf(WEIGHED_TON_LABEL),
}

// Whether the member is the plain string `word`.
function isWord(src, slots, m, word) {
  if (slots.kind[m] !== PLAIN) return false
  const s = slots.start[m] + 1
  if (slots.end[m] - 1 - s !== word.length) return false
  for (let k = 0; k < word.length; k++) if (src[s + k] !== word[k]) return false
  return true
}

// The label of a plain string member by the table; null when the member is
// no plain string (the caller then asks the rules).
function tableLabel(src, slots, m, table, fallback) {
  const kind = slots.kind[m]
  if (kind !== PLAIN) return kind === NONE || kind === NULL ? fallback : null
  for (const { key, label } of table) if (isWord(src, slots, m, key)) return label
  return fallback
}

function putLabel(sink, letters, row, label, shared) {
  if (label.length === 0) {
    putSharedCell(sink, letters, row, shared.ref(''))
    return
  }
  putRef(sink, letters, row)
  sink.put(TEXT_OPEN)
  sink.put(label)
  sink.put(TEXT_CLOSE)
}

function paymentOf(src, slots) {
  const kind = slots.kind[O.payment_status]
  if (kind === PLAIN || kind === NONE || kind === NULL) return isWord(src, slots, O.payment_status, UNPAID) ? LABEL.unpaid : LABEL.paid
  return bytesOf(paymentLabel(valueOf(src, slots, O.payment_status)))
}

const ruleLabel = (label) => bytesOf(xmlText(label))

// ---- the two sheets ---------------------------------------------------------

const ROW_OPEN = bytesOf('<row r="')
const ROW_SPANS_ORDERS = bytesOf(`" spans="1:${SHEETS.orders.columns.length}" x14ac:dyDescent="0.25">`)
const ROW_SPANS_ITEMS = bytesOf(`" spans="1:${SHEETS.items.columns.length}" x14ac:dyDescent="0.25">`)
const ROW_CLOSE = bytesOf('</row>')
const letters = (count) => Array.from({ length: count }, (_, i) => bytesOf(columnLetters(i + 1)))
const ORDER_LETTERS = letters(SHEETS.orders.columns.length)
const ITEM_LETTERS = letters(SHEETS.items.columns.length)
const styleBytes = (sheet) => dataStyles(sheet).map((s) => bytesOf(s ? `" s="${s}` : ''))
const ORDER_STYLES = styleBytes(SHEETS.orders)
const ITEM_STYLES = styleBytes(SHEETS.items)

// A row of cells made by the rules (a value array of workbook-cells.js).
function putRuleRow(sink, lettersOf, styles, row, values, shared) {
  values.forEach((v, i) => {
    if (v === null) {
      if (styles[i].length) {
        putRef(sink, lettersOf[i], row)
        sink.put(styles[i])
        sink.put(EMPTY_CLOSE)
      }
    } else if (typeof v === 'number') {
      putRef(sink, lettersOf[i], row)
      sink.put(styles[i])
      sink.put(NUMBER_OPEN)
      sink.ascii(String(v))
      sink.put(NUMBER_CLOSE)
    } else putTextCell(sink, lettersOf[i], row, v, shared)
  })
}

// A sheet's row numbers as bytes, counted up in place: a text and its
// bytes for every row would cost more than much of the row. next() answers
// a view that stays good until the next call.
class RowCounter {
  constructor(last) {
    const digits = bytesOf(String(last))
    this.bytes = new Uint8Array(16)
    this.start = 16 - digits.length
    this.bytes.set(digits, this.start)
    this.view = this.bytes.subarray(this.start)
  }
  next() {
    const bytes = this.bytes
    let k = 15
    while (k >= this.start && bytes[k] === 57) bytes[k--] = 48
    if (k >= this.start) bytes[k]++
    else {
      bytes[--this.start] = 49
      this.view = bytes.subarray(this.start)
    }
    return this.view
  }
}

// Writes the rows of the orders given as JSON text, into `orders` and
// `items` (ByteSinks), numbering them on from row 2; `shared`: the
// workbook's SharedTexts.
export function createOrderRows({ orders, items, shared }) {
  const order = new Slots(ORDER_KEYS.length)
  const pool = []
  let itemCount = 0
  let orderRow = 1
  let itemRow = 1
  let src = null
  let end = 0

  function itemSlots(n) {
    while (pool.length <= n) pool.push(new Slots(ITEM_KEYS.length))
    return pool[n]
  }

  // The items array from its bracket; -1 when one is no object.
  function readItems(id, i) {
    if (id !== O.items) return skipNested(src, i, end)
    itemCount = 0
    let k = skipSpace(src, i + 1, end)
    if (src[k] === CLOSE_BRACKET) return k + 1
    for (;;) {
      if (src[k] !== OPEN_BRACE) return -1
      k = readObject(src, k, end, ITEM_TABLE, itemSlots(itemCount), null)
      if (k < 0) return -1
      itemCount++
      k = skipSpace(src, k, end)
      if (src[k] === COMMA) {
        k = skipSpace(src, k + 1, end)
        continue
      }
      if (src[k] === CLOSE_BRACKET) return k + 1
      throw fault(k)
    }
  }

  const orderDigits = new RowCounter(orderRow)
  const itemDigits = new RowCounter(itemRow)

  function rowStart(sink, spans, counter) {
    const digits = counter.next()
    sink.put(ROW_OPEN)
    sink.put(digits)
    sink.put(spans)
    return digits
  }

  function writeOrder() {
    orderRow++
    const r = rowStart(orders, ROW_SPANS_ORDERS, orderDigits)
    const L = ORDER_LETTERS
    const S = ORDER_STYLES
    putTextField(orders, L[0], r, src, order, O.order_no, false, shared)
    putTextField(orders, L[1], r, src, order, O.sold_at, true, shared)
    putTextField(orders, L[2], r, src, order, O.customer_name, false, shared)
    putTextField(orders, L[3], r, src, order, O.customer_phone, false, shared)
    const payment = paymentOf(src, order)
    putLabel(orders, L[4], r, payment, shared)
    putLabel(orders, L[5], r, tableLabel(src, order, O.status, STATUSES, LABEL.other) ?? ruleLabel(statusLabel(valueOf(src, order, O.status))), shared)
    putNumberField(orders, L[6], r, S[6], src, order, O.subtotal)
    putNumberField(orders, L[7], r, S[7], src, order, O.freight_total)
    putNumberField(orders, L[8], r, S[8], src, order, O.total_amount)
    putTextField(orders, L[9], r, src, order, O.notes, false, shared)
    orders.put(ROW_CLOSE)

    for (let n = 0; n < itemCount; n++) {
      const item = pool[n]
      itemRow++
      const ir = rowStart(items, ROW_SPANS_ITEMS, itemDigits)
      const IL = ITEM_LETTERS
      const IS = ITEM_STYLES
      putTextField(items, IL[0], ir, src, order, O.order_no, false, shared)
      putTextField(items, IL[1], ir, src, order, O.sold_at, true, shared)
      putTextField(items, IL[2], ir, src, order, O.customer_name, false, shared)
      putTextField(items, IL[3], ir, src, item, I.product_name, false, shared)
      putTextField(items, IL[4], ir, src, item, I.product_code, false, shared)
      const modeKind = item.kind[I.sale_mode]
      const categoryKind = item.kind[I.category]
      let mode
      if ((modeKind === PLAIN || modeKind === NONE || modeKind === NULL) && (categoryKind === PLAIN || categoryKind === NONE || categoryKind === NULL)) {
        mode = isWord(src, item, I.sale_mode, TON) && isWord(src, item, I.category, AGGREGATE) ? LABEL.weighed : tableLabel(src, item, I.sale_mode, SALE_MODES, LABEL.other)
      } else {
        mode = ruleLabel(saleModeLabel({ sale_mode: valueOf(src, item, I.sale_mode), category: valueOf(src, item, I.category) }))
      }
      putLabel(items, IL[5], ir, mode, shared)
      putLabel(items, IL[6], ir, tableLabel(src, item, I.vehicle_type, VEHICLES, LABEL.empty) ?? ruleLabel(vehicleLabel(valueOf(src, item, I.vehicle_type))), shared)
      putNumberField(items, IL[7], ir, IS[7], src, item, I.quantity)
      putLabel(items, IL[8], ir, tableLabel(src, item, I.quantity_unit, UNITS, LABEL.empty) ?? ruleLabel(unitLabel(valueOf(src, item, I.quantity_unit))), shared)
      putNumberField(items, IL[9], ir, IS[9], src, item, I.unit_price)
      putNumberField(items, IL[10], ir, IS[10], src, item, I.freight_amount)
      putNumberField(items, IL[11], ir, IS[11], src, item, I.line_amount)
      putNumberField(items, IL[12], ir, IS[12], src, item, I.tare_weight_ton)
      putNumberField(items, IL[13], ir, IS[13], src, item, I.gross_weight_ton)
      putNumberField(items, IL[14], ir, IS[14], src, item, I.net_weight_ton)
      putNumberField(items, IL[15], ir, IS[15], src, item, I.stat_ton)
      putLabel(items, IL[16], ir, payment, shared)
      items.put(ROW_CLOSE)
    }
  }

  // An order that is not as the service writes them, by the rules.
  function writeByRules(text) {
    const o = JSON.parse(text)
    orderRow++
    const r = orderDigits.next()
    orders.put(ROW_OPEN)
    orders.put(r)
    orders.put(ROW_SPANS_ORDERS)
    putRuleRow(orders, ORDER_LETTERS, ORDER_STYLES, r, orderCells(o ?? {}), shared)
    orders.put(ROW_CLOSE)
    if (o === null || o === undefined) throw new TypeError('备份数据中的订单不是对象')
    for (const item of o.items) {
      itemRow++
      const ir = itemDigits.next()
      items.put(ROW_OPEN)
      items.put(ir)
      items.put(ROW_SPANS_ITEMS)
      putRuleRow(items, ITEM_LETTERS, ITEM_STYLES, ir, itemCells(o, item ?? {}), shared)
      items.put(ROW_CLOSE)
    }
  }

  return {
    // `bytes`: one or more whole orders of the array, separated by commas.
    add(bytes) {
      src = bytes
      end = bytes.length
      let k = skipSpace(src, 0, end)
      while (k < end) {
        const start = k
        let next = src[k] === OPEN_BRACE ? readObject(src, k, end, ORDER_TABLE, order, readItems) : -1
        if (next >= 0 && order.kind[O.items] !== OTHER) next = -1 // items missing or no array
        if (next < 0) {
          next = scanValue(src, k, end)
          writeByRules(decoder.decode(src.subarray(start, next)))
        } else writeOrder()
        k = skipSpace(src, next, end)
        if (k < end) {
          if (src[k] !== COMMA) throw fault(k)
          k = skipSpace(src, k + 1, end)
          if (k >= end) throw fault(k)
        }
      }
      src = null
    },
    get orderRows() {
      return orderRow - 1
    },
    get itemRows() {
      return itemRow - 1
    },
  }
}

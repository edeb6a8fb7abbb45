// Workbooks no spreadsheet program writes but anyone can send, for the
// restore bench: a sheet of 1,048,576 rows, and zip bombs (a part of
// 1.6 GB of one letter in a file of about 1.6 MB) with honest and with
// lying sizes, in the shared strings and in one cell. Each is made once,
// streamed through zlib, and kept under build/bench-files/.
import { createDeflateRaw } from 'node:zlib'
import { existsSync, mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { BUILD, ROOT } from '../tests/support/browser.js'

const { crc32, crc32Combine } = await import(join(ROOT, 'client/backup/crc32.js'))
const CACHE = join(BUILD, 'bench-files')
const BOMB_BYTES = 1_600_000_000
const ROWS = 1_048_576

const bytes = (text) => Buffer.from(text, 'utf8')

// A part given as pieces (buffers, or { repeat: byte, count } for a run of
// one byte), deflated as it is made: { data, crc, size }.
async function deflatePart(pieces) {
  const deflate = createDeflateRaw({ level: 6 })
  const out = []
  deflate.on('data', (d) => out.push(d))
  const ended = new Promise((resolve, reject) => { deflate.on('end', resolve); deflate.on('error', reject) })
  let crc = 0
  let size = 0
  const write = (chunk) => new Promise((resolve) => { if (deflate.write(chunk)) resolve(); else deflate.once('drain', resolve) })
  for (const piece of pieces) {
    if (Buffer.isBuffer(piece)) {
      crc = crc32Combine(crc, crc32(piece), piece.length)
      size += piece.length
      await write(piece)
      continue
    }
    // A run of one byte: its CRC by doubling, its bytes a megabyte at a time.
    const block = Buffer.alloc(1 << 20, piece.repeat)
    const blockCrc = crc32(block)
    let left = piece.count
    while (left > 0) {
      const n = Math.min(left, block.length)
      crc = crc32Combine(crc, n === block.length ? blockCrc : crc32(block.subarray(0, n)), n)
      size += n
      left -= n
      await write(n === block.length ? block : block.subarray(0, n))
    }
  }
  deflate.end()
  await ended
  return { data: Buffer.concat(out), crc, size }
}

// A zip of deflated parts; `declared` names a part whose directory size is given instead.
function zipOf(parts, declared = {}) {
  const locals = []
  const central = []
  let offset = 0
  for (const [name, { data, crc, size }] of Object.entries(parts)) {
    const nameBytes = bytes(name)
    const shown = declared[name] ?? size
    const local = Buffer.alloc(30)
    local.writeUInt32LE(0x04034b50, 0)
    local.writeUInt16LE(20, 4)
    local.writeUInt16LE(8, 8)
    local.writeUInt32LE(crc, 14)
    local.writeUInt32LE(data.length, 18)
    local.writeUInt32LE(shown, 22)
    local.writeUInt16LE(nameBytes.length, 26)
    const entry = Buffer.alloc(46)
    entry.writeUInt32LE(0x02014b50, 0)
    entry.writeUInt16LE(20, 4)
    entry.writeUInt16LE(20, 6)
    entry.writeUInt16LE(8, 10)
    entry.writeUInt32LE(crc, 16)
    entry.writeUInt32LE(data.length, 20)
    entry.writeUInt32LE(shown, 24)
    entry.writeUInt16LE(nameBytes.length, 28)
    entry.writeUInt32LE(offset, 42)
    locals.push(local, nameBytes, data)
    central.push(entry, nameBytes)
    offset += 30 + nameBytes.length + data.length
  }
  const directory = Buffer.concat(central)
  const end = Buffer.alloc(22)
  end.writeUInt32LE(0x06054b50, 0)
  end.writeUInt16LE(Object.keys(parts).length, 8)
  end.writeUInt16LE(Object.keys(parts).length, 10)
  end.writeUInt32LE(directory.length, 12)
  end.writeUInt32LE(offset, 16)
  return Buffer.concat([...locals, directory, end])
}

const MAIN = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main'
const WORKBOOK = `<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="${MAIN}" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="订单汇总" sheetId="1" r:id="rId1"/><sheet name="销售明细" sheetId="2" r:id="rId2"/></sheets></workbook>`
const RELS = '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
  + '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>'
  + '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet2.xml"/></Relationships>'
const inline = (ref, text) => `<c r="${ref}" t="inlineStr"><is><t>${text}</t></is></c>`
const row = (r, cells) => `<row r="${r}">${cells.map(([col, text]) => inline(`${col}${r}`, text)).join('')}</row>`
const SUMMARY_HEAD = row(1, [['A', '订单号'], ['B', '销售时间'], ['C', '客户'], ['D', '联系电话'], ['E', '付款状态'], ['F', '订单状态'], ['G', '备注']])
const ORDER = row(2, [['A', 'SO-1'], ['B', '2024-03-05 08:07'], ['C', '张三'], ['E', '已付款'], ['F', '已确认']])
const DETAILS = `<worksheet xmlns="${MAIN}"><sheetData>`
  + row(1, [['A', '订单号'], ['B', '商品'], ['C', '销售方式'], ['D', '数量'], ['E', '单价（元）'], ['F', '运费（元）']])
  + '<row r="2"><c r="A2" t="inlineStr"><is><t>SO-1</t></is></c><c r="B2" t="inlineStr"><is><t>水洗砂</t></is></c><c r="C2" t="inlineStr"><is><t>按吨过磅</t></is></c><c r="D2"><v>2</v></c><c r="E2"><v>5</v></c><c r="F2"><v>0</v></c></row>'
  + '</sheetData></worksheet>'

async function commonParts() {
  return {
    'xl/workbook.xml': await deflatePart([bytes(WORKBOOK)]),
    'xl/_rels/workbook.xml.rels': await deflatePart([bytes(RELS)]),
    'xl/worksheets/sheet2.xml': await deflatePart([bytes(DETAILS)]),
  }
}

// A summary sheet of 1,048,576 rows: the header, one order, and rows of
// notes without an order number, which a restore passes over.
async function manyRows() {
  const pieces = [bytes(`<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="${MAIN}"><sheetData>${SUMMARY_HEAD}${ORDER}`)]
  let text = ''
  for (let r = 3; r <= ROWS; r++) {
    text += row(r, [['B', '2024-03-05 08:07'], ['G', `第 ${r} 行的备注`]])
    if (text.length > 1 << 20) { pieces.push(bytes(text)); text = '' }
  }
  pieces.push(bytes(`${text}</sheetData></worksheet>`))
  return zipOf({ ...(await commonParts()), 'xl/worksheets/sheet1.xml': await deflatePart(pieces) })
}

const SHEET1 = `<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="${MAIN}"><sheetData>${SUMMARY_HEAD}${ORDER}</sheetData></worksheet>`

// Shared strings of one string of 1.6 GB.
async function stringsBomb(lying) {
  const strings = await deflatePart([bytes(`<?xml version="1.0" encoding="UTF-8"?><sst xmlns="${MAIN}"><si><t>`), { repeat: 0x41, count: BOMB_BYTES }, bytes('</t></si></sst>')])
  const parts = { ...(await commonParts()), 'xl/worksheets/sheet1.xml': await deflatePart([bytes(SHEET1)]), 'xl/sharedStrings.xml': strings }
  return zipOf(parts, lying ? { 'xl/sharedStrings.xml': 1000 } : {})
}

// One row whose one cell is 1.6 GB, the size declared as it is.
async function cellBomb() {
  const sheet = await deflatePart([
    bytes(`<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="${MAIN}"><sheetData>${SUMMARY_HEAD}<row r="2"><c r="G2" t="inlineStr"><is><t>`),
    { repeat: 0x41, count: BOMB_BYTES },
    bytes('</t></is></c></row></sheetData></worksheet>'),
  ])
  return zipOf({ ...(await commonParts()), 'xl/worksheets/sheet1.xml': sheet })
}

export const CRAFTED = {
  rows: { what: `a summary sheet of ${ROWS.toLocaleString('en')} rows`, make: manyRows, old: true },
  bomb: { what: 'shared strings of 1.6 GB, the size declared', make: () => stringsBomb(false) },
  'bomb-lying': { what: 'shared strings of 1.6 GB, declared as 1,000 bytes', make: () => stringsBomb(true) },
  'bomb-cell': { what: 'one cell of 1.6 GB in one row, the size declared', make: cellBomb },
}

// The crafted file's bytes, made once.
export async function craftedFile(name) {
  mkdirSync(CACHE, { recursive: true })
  const file = join(CACHE, `${name}.xlsx`)
  if (!existsSync(file)) {
    writeFileSync(`${file}.part`, await CRAFTED[name].make())
    renameSync(`${file}.part`, file)
  }
  return readFileSync(file)
}

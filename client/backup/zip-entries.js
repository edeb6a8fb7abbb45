// The entries of a zip archive, found through its central directory, and
// their contents inflated piece by piece: a ledger sheet of a five-year
// workbook is a few hundred megabytes of XML that is never held whole. The
// engine's own inflater is used where it has one (about twice as fast),
// the zip library's otherwise; either way an entry must inflate to the size
// and CRC its directory entry gives, and never past its bound, so a file
// that inflates to gigabytes is refused at once or after its first bytes.
import { Inflate } from 'fflate'
import { crc32 } from './crc32.js'
import { damaged, fail } from './excel-restore-error.js'

const END_OF_DIRECTORY = 0x06054b50
const DIRECTORY_ENTRY = 0x02014b50
const LOCAL_HEADER = 0x04034b50
const STORED = 0
const DEFLATED = 8
const PIECE = 1 << 16
const TEXT_PIECE = PIECE
// What the engine inflates at a time: a piece of a bomb inflates a thousandfold.
const INFLATE_PIECE = 1 << 14
const MIB = 1 << 20

const tooLarge = (what, limit) => fail(`${what}解压后超过 ${Math.round(limit / MIB)} MB，超出可恢复的最大账本（50 万笔订单）`)

function endRecord(view) {
  const last = Math.max(0, view.byteLength - 22 - 0xffff)
  for (let at = view.byteLength - 22; at >= last; at--) {
    if (view.getUint32(at, true) === END_OF_DIRECTORY) return at
  }
  return fail('文件不是有效的 Excel 工作簿（找不到压缩包的目录），可能已损坏或没有下载完整')
}

// name → { name, method, compressed, size, crc, offset }, the offset being
// that of the entry's data. A name met twice (in any letter case: part
// names are compared so) is refused, since readers differ on which copy
// counts; so is a file whose declared sizes pass `totalBytes`.
export function zipEntries(bytes, { totalBytes = Infinity } = {}) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength)
  const end = endRecord(view)
  const count = view.getUint16(end + 10, true)
  let at = view.getUint32(end + 16, true)
  if (count === 0xffff || at === 0xffffffff) fail('Excel 文件使用了不支持的压缩格式（ZIP64）')
  const names = new TextDecoder('utf-8', { fatal: false })
  const entries = new Map()
  const folded = new Set()
  let total = 0
  for (let i = 0; i < count; i++) {
    if (at + 46 > bytes.length || view.getUint32(at, true) !== DIRECTORY_ENTRY) damaged('压缩包的目录有误')
    const flags = view.getUint16(at + 8, true)
    const method = view.getUint16(at + 10, true)
    const crc = view.getUint32(at + 16, true)
    const compressed = view.getUint32(at + 20, true)
    const size = view.getUint32(at + 24, true)
    const nameLength = view.getUint16(at + 28, true)
    const skip = nameLength + view.getUint16(at + 30, true) + view.getUint16(at + 32, true)
    const local = view.getUint32(at + 42, true)
    if (at + 46 + nameLength > bytes.length) damaged('压缩包的目录有误')
    const rawName = bytes.subarray(at + 46, at + 46 + nameLength)
    const name = names.decode(rawName)
    at += 46 + skip
    if (flags & 1) fail('Excel 文件已加密，请先在表格软件中取消密码后再恢复')
    if (method !== STORED && method !== DEFLATED) fail('Excel 文件使用了不支持的压缩方式')
    if (compressed === 0xffffffff || size === 0xffffffff || local === 0xffffffff) fail('Excel 文件使用了不支持的压缩格式（ZIP64）')
    const key = name.toLowerCase()
    if (folded.has(key)) fail(`Excel 文件中有重复的部件“${name}”，文件可能被改动过，不能用于恢复`)
    folded.add(key)
    if (local + 30 > bytes.length || view.getUint32(local, true) !== LOCAL_HEADER) damaged('压缩包的文件头有误')
    const localNameLength = view.getUint16(local + 26, true)
    const localName = bytes.subarray(local + 30, local + 30 + localNameLength)
    if (localNameLength !== nameLength || localName.some((b, k) => b !== rawName[k])) damaged('压缩包的目录与文件头不一致')
    const offset = local + 30 + localNameLength + view.getUint16(local + 28, true)
    if (offset + compressed > bytes.length) damaged('压缩数据不完整')
    total += size
    if (total > totalBytes) tooLarge('Excel 文件', totalBytes)
    if (!name.endsWith('/')) entries.set(name, { name, method, compressed, size, crc, offset })
  }
  return entries
}

// The entry's name in refusals, as the caller knows it.
const nameOf = (entry, where) => where ?? `“${entry.name}”`

const NATIVE = (() => {
  try {
    return typeof DecompressionStream === 'function' && !!new DecompressionStream('gzip')
  } catch {
    return false
  }
})()

// The deflate data as one gzip member, whose trailer carries the entry's
// CRC and size: the engine then checks both as it inflates.
function gzipped(data, { crc, size }) {
  const head = new Uint8Array([0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 0xff])
  const tail = new Uint8Array(8)
  new DataView(tail.buffer).setUint32(0, crc, true)
  new DataView(tail.buffer).setUint32(4, size, true)
  return [head, data, tail]
}

async function* nativeInflate(data, entry, where) {
  const stream = new DecompressionStream('gzip')
  const writer = stream.writable.getWriter()
  const reader = stream.readable.getReader()
  // Fed a piece at a time as the text is read, so that the inflated part
  // is never held whole.
  ;(async () => {
    for (const part of gzipped(data, entry)) {
      for (let i = 0; i < part.length; i += INFLATE_PIECE) {
        await writer.ready
        writer.write(part.subarray(i, i + INFLATE_PIECE)).catch(() => {})
      }
    }
    await writer.close()
  })().catch(() => {})
  try {
    for (;;) {
      let next
      try {
        next = await reader.read()
      } catch (err) {
        console.warn(`${entry.name} did not inflate:`, err)
        damaged(`${nameOf(entry, where)}的压缩数据有误`)
      }
      if (next.done) return
      yield next.value
    }
  } finally {
    reader.cancel().catch(() => {})
  }
}

async function* scriptInflate(data, entry, where) {
  let out = []
  let ended = false
  const inflate = new Inflate((chunk, final) => {
    out.push(chunk)
    if (final) ended = true
  })
  const push = (piece, last) => {
    try {
      inflate.push(piece, last)
    } catch (err) {
      console.warn(`${entry.name} did not inflate:`, err)
      damaged(`${nameOf(entry, where)}的压缩数据有误`)
    }
  }
  if (data.length === 0) push(data, true)
  for (let i = 0; i < data.length; i += PIECE) {
    push(data.subarray(i, i + PIECE), i + PIECE >= data.length)
    yield* out
    out = []
  }
  yield* out
  if (!ended) damaged(`${nameOf(entry, where)}的压缩数据不完整`)
}

// The entry's bytes as they come out of the inflater, a piece at a time;
// `limit` bounds the declared size, `where` names the entry in refusals,
// `onBytes(n)` hears each piece's length.
export async function* entryBytes(bytes, entry, { native = NATIVE, limit = Infinity, where, onBytes } = {}) {
  if (entry.size > limit) tooLarge(nameOf(entry, where), limit)
  const data = bytes.subarray(entry.offset, entry.offset + entry.compressed)
  const checked = native && entry.method === DEFLATED
  const pieces = entry.method === STORED
    ? (function* stored() { for (let i = 0; i < data.length; i += PIECE) yield data.subarray(i, i + PIECE) })()
    : checked ? nativeInflate(data, entry, where) : scriptInflate(data, entry, where)
  let size = 0
  let crc = 0
  for await (const piece of pieces) {
    size += piece.length
    // A declared size that lies is found out here, not after gigabytes.
    if (size > entry.size) damaged(`${nameOf(entry, where)}的大小与压缩包目录不符`)
    if (!checked) crc = crc32(piece, crc)
    onBytes?.(piece.length)
    yield piece
  }
  if (size !== entry.size) damaged(`${nameOf(entry, where)}的大小与压缩包目录不符`)
  if (!checked && crc !== entry.crc) damaged(`${nameOf(entry, where)}的校验码不符`)
}

// The entry as text, in pieces (a multi-byte character is never split) of
// about PIECE bytes: the engines decode a small piece many times faster per
// byte than a large one, and the inflater's own pieces may be smaller
// still. Bytes that are no UTF-8 become U+FFFD, as a spreadsheet program
// shows them (the engine's strict decoding costs it twice the time).
// `options.piece` sets the size, for the tests.
export async function* entryText(bytes, entry, options = {}) {
  const PIECE = options.piece ?? TEXT_PIECE
  const decoder = new TextDecoder()
  let held = []
  let size = 0
  const flush = () => {
    const piece = held.length === 1 ? held[0] : new Uint8Array(size)
    if (held.length > 1) {
      let at = 0
      for (const part of held) {
        piece.set(part, at)
        at += part.length
      }
    }
    held = []
    size = 0
    return decoder.decode(piece, { stream: true })
  }
  for await (const chunk of entryBytes(bytes, entry, options)) {
    for (let i = 0; i < chunk.length; i += PIECE) {
      const part = chunk.subarray(i, i + PIECE)
      held.push(part)
      size += part.length
      if (size < PIECE) continue
      const text = flush()
      if (text) yield text
    }
  }
  const rest = (size ? flush() : '') + decoder.decode()
  if (rest) yield rest
}

export async function wholeText(bytes, entry, options) {
  const pieces = []
  for await (const piece of entryText(bytes, entry, options)) pieces.push(piece)
  return pieces.join('')
}

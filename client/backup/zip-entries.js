// The entries of a zip archive, found through its central directory, and
// their contents inflated piece by piece: a ledger sheet of a five-year
// workbook is a few hundred megabytes of XML that is never held whole. The
// engine's own inflater is used where it has one (about twice as fast),
// the zip library's otherwise.
// Anything this reader does not know (zip64, encryption, other methods)
// throws `NotStreamable`, and the caller reads the file another way.
import { Inflate } from 'fflate'

export class NotStreamable extends Error {}

const END_OF_DIRECTORY = 0x06054b50
const DIRECTORY_ENTRY = 0x02014b50
const LOCAL_HEADER = 0x04034b50
const STORED = 0
const DEFLATED = 8
const PIECE = 1 << 16

const refuse = (why) => {
  throw new NotStreamable(why)
}

function endRecord(view) {
  const last = Math.max(0, view.byteLength - 22 - 0xffff)
  for (let at = view.byteLength - 22; at >= last; at--) {
    if (view.getUint32(at, true) === END_OF_DIRECTORY) return at
  }
  return refuse('no end of central directory')
}

// name → { method, size, offset }, the offset being that of the entry's data.
export function zipEntries(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength)
  const end = endRecord(view)
  const count = view.getUint16(end + 10, true)
  let at = view.getUint32(end + 16, true)
  if (count === 0xffff || at === 0xffffffff) refuse('zip64')
  const names = new TextDecoder()
  const entries = new Map()
  for (let i = 0; i < count; i++) {
    if (at + 46 > bytes.length || view.getUint32(at, true) !== DIRECTORY_ENTRY) refuse('broken central directory')
    const flags = view.getUint16(at + 8, true)
    const method = view.getUint16(at + 10, true)
    const size = view.getUint32(at + 20, true)
    const nameLength = view.getUint16(at + 28, true)
    const skip = nameLength + view.getUint16(at + 30, true) + view.getUint16(at + 32, true)
    const local = view.getUint32(at + 42, true)
    const name = names.decode(bytes.subarray(at + 46, at + 46 + nameLength))
    at += 46 + skip
    if (flags & 1) refuse('encrypted entry')
    if (method !== STORED && method !== DEFLATED) refuse('unknown method')
    if (size === 0xffffffff || local === 0xffffffff) refuse('zip64')
    if (local + 30 > bytes.length || view.getUint32(local, true) !== LOCAL_HEADER) refuse('broken local header')
    const offset = local + 30 + view.getUint16(local + 26, true) + view.getUint16(local + 28, true)
    if (offset + size > bytes.length) refuse('entry beyond the end')
    if (!entries.has(name)) entries.set(name, { method, size, offset })
  }
  return entries
}

const NATIVE = (() => {
  try {
    return typeof DecompressionStream === 'function' && !!new DecompressionStream('deflate-raw')
  } catch {
    return false
  }
})()

async function* nativeInflate(data) {
  const stream = new DecompressionStream('deflate-raw')
  const writer = stream.writable.getWriter()
  const reader = stream.readable.getReader()
  // Fed a piece at a time as the text is read, so that the inflated sheet
  // is never held whole.
  ;(async () => {
    for (let i = 0; i < data.length; i += PIECE) {
      await writer.ready
      writer.write(data.subarray(i, i + PIECE)).catch(() => {})
    }
    await writer.close()
  })().catch(() => {})
  try {
    for (;;) {
      let next
      try {
        next = await reader.read()
      } catch (err) {
        refuse(`broken deflate data: ${err?.message}`)
      }
      if (next.done) return
      yield next.value
    }
  } finally {
    reader.cancel().catch(() => {})
  }
}

// The entry's bytes as they come out of the inflater, a piece at a time.
export async function* entryBytes(bytes, { method, size, offset }, { native = NATIVE } = {}) {
  const data = bytes.subarray(offset, offset + size)
  if (method === STORED) {
    for (let i = 0; i < data.length; i += PIECE) yield data.subarray(i, i + PIECE)
    return
  }
  if (native) {
    yield* nativeInflate(data)
    return
  }
  let out = []
  let ended = false
  const inflate = new Inflate((chunk, final) => {
    out.push(chunk)
    if (final) ended = true
  })
  try {
    for (let i = 0; i < data.length; i += PIECE) {
      inflate.push(data.subarray(i, i + PIECE), i + PIECE >= data.length)
      yield* out
      out = []
    }
    if (data.length === 0) inflate.push(data, true)
  } catch (err) {
    if (err instanceof NotStreamable) throw err
    refuse(`broken deflate data: ${err?.message}`)
  }
  yield* out
  if (!ended) refuse('deflate data cut short')
}

// The entry as text, in pieces (a multi-byte character is never split).
// The engines decode a small piece many times faster per byte than a large one.
export async function* entryText(bytes, entry, options) {
  const decoder = new TextDecoder()
  for await (const chunk of entryBytes(bytes, entry, options)) {
    for (let i = 0; i < chunk.length; i += PIECE) {
      const text = decoder.decode(chunk.subarray(i, i + PIECE), { stream: true })
      if (text) yield text
    }
  }
  const rest = decoder.decode()
  if (rest) yield rest
}

export async function wholeText(bytes, entry, options) {
  let text = ''
  for await (const piece of entryText(bytes, entry, options)) text += piece
  return text
}

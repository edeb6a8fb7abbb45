// Compresses a zip entry's bytes as they are made, with the engine's own
// compressor where it has one: its gzip form carries the CRC the zip entry
// needs, so no script loop reads the bytes again. The engine compresses an
// input chunk in one go into one output chunk, so the bytes go in in pieces
// of at most PIECE_BYTES (larger ones took this engine twice as long). An
// engine without it gets the script compressor of the zip library.
import { Deflate } from 'fflate'
import { crc32 } from './crc32.js'

const PIECE_BYTES = 64 << 10
const FLAG_EXTRA = 4
const FLAG_NAME = 8
const FLAG_COMMENT = 16
const FLAG_HEADER_CRC = 2

// The raw deflate data of a gzip member given in parts, with its CRC.
export function unwrapGzip(parts) {
  const total = parts.reduce((n, p) => n + p.length, 0)
  const all = parts.length === 1 ? parts[0] : null
  const byteAt = (i) => {
    if (all) return all[i]
    for (const p of parts) {
      if (i < p.length) return p[i]
      i -= p.length
    }
    return undefined
  }
  if (total < 18 || byteAt(0) !== 0x1f || byteAt(1) !== 0x8b || byteAt(2) !== 8) throw new Error('压缩数据格式不对')
  const flags = byteAt(3)
  let head = 10
  if (flags & FLAG_EXTRA) head += 2 + (byteAt(head) | (byteAt(head + 1) << 8))
  for (const flag of [FLAG_NAME, FLAG_COMMENT]) if (flags & flag) while (byteAt(head++) !== 0) { /* a zero-ended text */ }
  if (flags & FLAG_HEADER_CRC) head += 2
  const tail = total - 8
  const crc = (byteAt(tail) | (byteAt(tail + 1) << 8) | (byteAt(tail + 2) << 16) | (byteAt(tail + 3) << 24)) >>> 0
  // The parts between the header and the trailer, as views.
  const out = []
  let at = 0
  for (const p of parts) {
    const from = Math.max(head - at, 0)
    const to = Math.min(tail - at, p.length)
    if (to > from) out.push(from === 0 && to === p.length ? p : p.subarray(from, to))
    at += p.length
  }
  return { parts: out, crc }
}

function engineDeflater() {
  const stream = new CompressionStream('gzip')
  const writer = stream.writable.getWriter()
  const reader = stream.readable.getReader()
  const out = []
  let failure = null
  const reading = (async () => {
    try {
      for (;;) {
        const { done, value } = await reader.read()
        if (done) return
        out.push(value)
      }
    } catch (err) {
      failure = err
    }
  })()
  let size = 0
  return {
    // Takes the bytes; answers { taken, wait }: `taken` settles once the
    // bytes are read (the caller may then use their buffer again), `wait`
    // (when there is one) when the caller should wait before giving more.
    write(bytes) {
      size += bytes.length
      // (a failure shows when the stream is closed)
      let taken
      for (let at = 0; at < bytes.length; at += PIECE_BYTES) taken = writer.write(bytes.subarray(at, at + PIECE_BYTES)).catch(() => {})
      return { taken, wait: writer.desiredSize > 0 ? undefined : writer.ready.catch(() => {}) }
    },
    async finish() {
      await writer.close()
      await reading
      if (failure) throw failure
      return { ...unwrapGzip(out), size }
    },
  }
}

function scriptDeflater() {
  const out = []
  let crc = 0
  let size = 0
  const deflate = new Deflate({ level: 6 }, (chunk) => out.push(chunk))
  return {
    write(bytes) {
      size += bytes.length
      crc = crc32(bytes, crc)
      deflate.push(bytes, false)
      return { taken: undefined, wait: undefined }
    },
    async finish() {
      deflate.push(new Uint8Array(0), true)
      return { parts: out, crc, size }
    },
  }
}

// write(bytes) -> { taken, wait } (promises or nothing); finish() -> { parts, crc, size }.
export function createDeflater() {
  return typeof CompressionStream === 'function' ? engineDeflater() : scriptDeflater()
}

// Packs bytes as they come into one gzip member, by the engine's own
// compressor, for a reader that unpacks them natively (the host); where the
// engine has none they are kept as they are. write(bytes) answers a promise
// when the caller should wait before giving more; finish() answers
// { encoding: 'gzip' | 'identity', parts }.
export function createPacker() {
  if (typeof CompressionStream !== 'function') {
    const parts = []
    return {
      write: (bytes) => void parts.push(bytes),
      finish: async () => ({ encoding: 'identity', parts }),
      cancel: () => void (parts.length = 0),
    }
  }
  const stream = new CompressionStream('gzip')
  const writer = stream.writable.getWriter()
  const reader = stream.readable.getReader()
  const parts = []
  let failure = null
  const reading = (async () => {
    try {
      for (;;) {
        const { done, value } = await reader.read()
        if (done) return
        parts.push(value)
      }
    } catch (err) {
      failure = err
    }
  })()
  return {
    write(bytes) {
      for (let at = 0; at < bytes.length; at += PIECE_BYTES) writer.write(bytes.subarray(at, at + PIECE_BYTES)).catch(() => {})
      return writer.desiredSize > 0 ? undefined : writer.ready.catch(() => {})
    },
    async finish() {
      await writer.close()
      await reading
      if (failure) throw failure
      return { encoding: 'gzip', parts }
    },
    // Drops what was packed, for a pass that ends before it is sent.
    cancel() {
      writer.abort().catch(() => {})
      parts.length = 0
    },
  }
}

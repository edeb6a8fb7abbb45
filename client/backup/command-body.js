// The JSON body of the save_backup_bundle call as UTF-8 bytes: the same text
// the host bridge makes of these arguments (the workbook as an array of its
// byte values), written straight into bytes instead of through a number
// object per workbook byte, and made a part at a time as it is sent, so
// that the body of a five-year ledger (hundreds of megabytes) is never held
// whole: the dump's pieces and the workbook's numbers are written into
// buffers used again for each part.

const COMMA = 44
const ZERO = 48
const encoder = new TextEncoder()

function numberListLength(parts) {
  let length = -1
  for (const bytes of parts) {
    length += bytes.length
    for (let i = 0; i < bytes.length; i++) {
      const b = bytes[i]
      length += b < 10 ? 1 : b < 100 ? 2 : 3
    }
  }
  return Math.max(0, length)
}

// The numbers of bytes[from, to), each after a comma unless it is the very
// first, into `out`; answers how many bytes were written.
function writeNumbers(bytes, from, to, out, first) {
  let p = 0
  for (let i = from; i < to; i++) {
    if (!(first && i === from)) out[p++] = COMMA
    const b = bytes[i]
    if (b >= 100) {
      out[p++] = ZERO + ((b / 100) | 0)
      out[p++] = ZERO + (((b / 10) | 0) % 10)
    } else if (b >= 10) {
      out[p++] = ZERO + ((b / 10) | 0)
    }
    out[p++] = ZERO + (b % 10)
  }
  return p
}

// The body as { size, count(partBytes), parts(partBytes) }: parts yields its
// bytes in order, none longer than partBytes, as many as count says; each
// part is good until the next is asked for. `excel`: the workbook's bytes,
// or the parts of them; `sqlJson`, when given, is the dump already as JSON
// string bytes (in parts), as the bundle brought it: it goes in as it is,
// in place of `sql`.
export function backupCallBody({ excel, sql, sqlJson, fileStem, retention }) {
  const workbook = (ArrayBuffer.isView(excel) ? [excel] : excel instanceof ArrayBuffer ? [new Uint8Array(excel)] : excel).filter((p) => p.length > 0)
  const head = encoder.encode('{"excelBytes":[')
  const sqlHead = encoder.encode(sqlJson ? '],"sql":' : ']')
  const sqlParts = (sqlJson ?? []).filter((p) => p.length > 0)
  // The other arguments as JSON.stringify writes them, absent ones left out.
  const others = JSON.stringify(sqlJson ? { fileStem, retention } : { sql, fileStem, retention })
  const rest = encoder.encode(others === '{}' ? '}' : ',' + others.slice(1))
  const size = head.length + numberListLength(workbook) + sqlHead.length + sqlParts.reduce((n, p) => n + p.length, 0) + rest.length
  // A workbook byte takes at most four bytes of the text.
  const window = (partBytes) => Math.max(1, Math.floor(partBytes / 4))
  return {
    size,
    count(partBytes) {
      const w = window(partBytes)
      let n = 3
      for (const bytes of workbook) n += Math.ceil(bytes.length / w)
      n += Math.ceil(sqlParts.reduce((total, p) => total + p.length, 0) / partBytes)
      return n
    },
    *parts(partBytes) {
      yield head
      const w = window(partBytes)
      const out = new Uint8Array(Math.min(partBytes, 4 * w))
      let first = true
      for (const bytes of workbook) {
        for (let from = 0; from < bytes.length; from += w) {
          const written = writeNumbers(bytes, from, Math.min(bytes.length, from + w), out, first)
          first = false
          yield out.subarray(0, written)
        }
      }
      yield sqlHead
      // The dump came in pieces of all sizes; they go in whole parts.
      const sqlOut = sqlParts.length ? new Uint8Array(partBytes) : null
      let filled = 0
      for (const part of sqlParts) {
        for (let at = 0; at < part.length; ) {
          const n = Math.min(part.length - at, partBytes - filled)
          sqlOut.set(part.subarray(at, at + n), filled)
          filled += n
          at += n
          if (filled === partBytes) {
            yield sqlOut
            filled = 0
          }
        }
      }
      if (filled > 0) yield sqlOut.subarray(0, filled)
      yield rest
    },
  }
}

const byteLength = (pieces) => pieces.reduce((n, p) => n + p.length, 0)

// A body of the given pieces, sent in parts of exactly partBytes (the last
// one shorter), each put together in one buffer used again for every part.
function piecesBody(type, pieces) {
  const size = byteLength(pieces)
  return {
    type,
    size,
    count: (partBytes) => Math.max(1, Math.ceil(size / partBytes)),
    *parts(partBytes) {
      const out = new Uint8Array(Math.min(partBytes, Math.max(size, 1)))
      let filled = 0
      for (const piece of pieces) {
        for (let at = 0; at < piece.length; ) {
          const n = Math.min(piece.length - at, out.length - filled)
          out.set(n === piece.length ? piece : piece.subarray(at, at + n), filled)
          filled += n
          at += n
          if (filled === out.length) {
            yield out
            filled = 0
          }
        }
      }
      if (filled > 0 || size === 0) yield out.subarray(0, filled)
    },
  }
}

// The same call as a call frame (see call_frame.h of the host), for a host
// that takes one (`type`, the frame's content type): the workbook as its own
// bytes rather than as a JSON array of numbers, and the dump as the JSON
// string it came as, packed when `packed` ({ encoding, parts }) has it, else
// as its JSON string bytes (`sqlJson`), else in the arguments.
export function framedCallBody({ type, excel, packed, sql, sqlJson, fileStem, retention }) {
  const workbook = (ArrayBuffer.isView(excel) ? [excel] : excel instanceof ArrayBuffer ? [new Uint8Array(excel)] : excel).filter((p) => p.length > 0)
  const sections = [{ key: 'excelBytes', kind: 'bytes', pieces: workbook }]
  const args = { fileStem, retention }
  if (packed) sections.push({ key: 'sql', kind: 'json', encoding: packed.encoding, pieces: packed.parts.filter((p) => p.length > 0) })
  else if (sqlJson) sections.push({ key: 'sql', kind: 'json', encoding: 'identity', pieces: sqlJson.filter((p) => p.length > 0) })
  else args.sql = sql
  const argsBytes = encoder.encode(JSON.stringify(args))
  const description = {
    args: argsBytes.length,
    sections: sections.map(({ key, kind, encoding, pieces }) => ({ key, kind, ...(encoding ? { encoding } : {}), size: byteLength(pieces) })),
  }
  const head = encoder.encode(JSON.stringify(description) + '\n')
  return piecesBody(type, [head, argsBytes, ...sections.flatMap((s) => s.pieces)])
}

// The same body in one piece.
export function encodeBackupCall({ excelBytes, sql, sqlJson, fileStem, retention }) {
  const body = backupCallBody({ excel: excelBytes, sql, sqlJson, fileStem, retention })
  const out = new Uint8Array(body.size)
  let at = 0
  for (const part of body.parts(1 << 20)) {
    out.set(part, at)
    at += part.length
  }
  return out
}

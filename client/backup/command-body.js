// The JSON body of the save_backup_bundle call as UTF-8 bytes: the same text
// the host bridge makes of these arguments, written straight into one buffer
// instead of through an array of a number object per workbook byte.

const COMMA = 44
const ZERO = 48

function numberListLength(bytes) {
  let length = bytes.length > 0 ? bytes.length - 1 : 0
  for (let i = 0; i < bytes.length; i++) {
    const b = bytes[i]
    length += b < 10 ? 1 : b < 100 ? 2 : 3
  }
  return length
}

function writeNumberList(bytes, out, at) {
  let p = at
  for (let i = 0; i < bytes.length; i++) {
    if (i > 0) out[p++] = COMMA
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

// `sqlJson`, when given, is the dump already as JSON string bytes (in
// parts), as the bundle brought it: it goes in as it is, in place of `sql`.
export function encodeBackupCall({ excelBytes, sql, sqlJson, fileStem, retention }) {
  const bytes = excelBytes instanceof Uint8Array ? excelBytes : new Uint8Array(excelBytes)
  const encoder = new TextEncoder()
  const head = encoder.encode('{"excelBytes":[')
  const sqlHead = encoder.encode(sqlJson ? '],"sql":' : ']')
  const sqlParts = sqlJson ?? []
  // The other arguments as JSON.stringify writes them, absent ones left out.
  const others = JSON.stringify(sqlJson ? { fileStem, retention } : { sql, fileStem, retention })
  const rest = encoder.encode(others === '{}' ? '}' : ',' + others.slice(1))
  const size = head.length + numberListLength(bytes) + sqlHead.length + sqlParts.reduce((n, p) => n + p.length, 0)
  const body = new Uint8Array(size + rest.length)
  body.set(head, 0)
  let at = writeNumberList(bytes, body, head.length)
  for (const part of [sqlHead, ...sqlParts, rest]) {
    body.set(part, at)
    at += part.length
  }
  return body
}

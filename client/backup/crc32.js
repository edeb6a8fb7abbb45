// CRC-32 as zip files carry it, and the CRC of two pieces joined from the
// CRCs of each (so that a large entry's CRC comes from the compressor's own,
// and a small piece put in front of it costs only that piece).

const TABLE = new Uint32Array(256)
for (let n = 0; n < 256; n++) {
  let c = n
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
  TABLE[n] = c >>> 0
}

export function crc32(bytes, crc = 0) {
  let c = ~crc >>> 0
  for (let i = 0; i < bytes.length; i++) c = TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8)
  return ~c >>> 0
}

function timesMatrix(mat, vec) {
  let sum = 0
  for (let i = 0; vec !== 0; i++, vec >>>= 1) if (vec & 1) sum ^= mat[i]
  return sum >>> 0
}

function squareMatrix(square, mat) {
  for (let n = 0; n < 32; n++) square[n] = timesMatrix(mat, mat[n])
}

// The CRC of A followed by B, from crcA, crcB and the length of B.
export function crc32Combine(crcA, crcB, lengthB) {
  if (lengthB <= 0) return crcA >>> 0
  const even = new Uint32Array(32)
  const odd = new Uint32Array(32)
  odd[0] = 0xedb88320
  for (let n = 1, row = 1; n < 32; n++, row <<= 1) odd[n] = row
  squareMatrix(even, odd)
  squareMatrix(odd, even)
  let crc = crcA >>> 0
  let len = lengthB
  for (;;) {
    squareMatrix(even, odd)
    if (len % 2 === 1) crc = timesMatrix(even, crc)
    len = Math.floor(len / 2)
    if (len === 0) break
    squareMatrix(odd, even)
    if (len % 2 === 1) crc = timesMatrix(odd, crc)
    len = Math.floor(len / 2)
    if (len === 0) break
  }
  return (crc ^ crcB) >>> 0
}

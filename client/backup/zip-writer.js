// A zip file from entries already compressed (or stored), as the parts of
// its bytes: each entry's local header and data, then the central directory.
// Entries are at most 4 GiB and fewer than 65,535, which a workbook of the
// largest ledger accepted stays well within.

const LOCAL = 0x04034b50
const CENTRAL = 0x02014b50
const END = 0x06054b50
const UTF8_NAMES = 0x0800
const encoder = new TextEncoder()

function dosTime(date) {
  const time = (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1)
  const day = ((Math.max(date.getFullYear(), 1980) - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate()
  return { time, day }
}

// entries: [{ name, method (8 deflate, 0 stored), crc, size, parts }], the
// parts being the entry's data as it goes into the file.
export function zipParts(entries, when = new Date()) {
  const { time, day } = dosTime(when)
  const out = []
  const central = []
  let offset = 0
  for (const entry of entries) {
    const name = encoder.encode(entry.name)
    const compressed = entry.parts.reduce((n, p) => n + p.length, 0)
    if (entry.size > 0xffffffff || compressed > 0xffffffff || offset > 0xffffffff) throw new Error('工作簿过大，无法写入')
    const head = new DataView(new ArrayBuffer(30))
    head.setUint32(0, LOCAL, true)
    head.setUint16(4, 20, true)
    head.setUint16(6, UTF8_NAMES, true)
    head.setUint16(8, entry.method, true)
    head.setUint16(10, time, true)
    head.setUint16(12, day, true)
    head.setUint32(14, entry.crc, true)
    head.setUint32(18, compressed, true)
    head.setUint32(22, entry.size, true)
    head.setUint16(26, name.length, true)
    head.setUint16(28, 0, true)
    out.push(new Uint8Array(head.buffer), name, ...entry.parts)
    const dir = new DataView(new ArrayBuffer(46))
    dir.setUint32(0, CENTRAL, true)
    dir.setUint16(4, 20, true)
    dir.setUint16(6, 20, true)
    dir.setUint16(8, UTF8_NAMES, true)
    dir.setUint16(10, entry.method, true)
    dir.setUint16(12, time, true)
    dir.setUint16(14, day, true)
    dir.setUint32(16, entry.crc, true)
    dir.setUint32(20, compressed, true)
    dir.setUint32(24, entry.size, true)
    dir.setUint16(28, name.length, true)
    dir.setUint32(42, offset, true)
    central.push(new Uint8Array(dir.buffer), name)
    offset += 30 + name.length + compressed
  }
  const dirSize = central.reduce((n, p) => n + p.length, 0)
  const end = new DataView(new ArrayBuffer(22))
  end.setUint32(0, END, true)
  end.setUint16(8, entries.length, true)
  end.setUint16(10, entries.length, true)
  end.setUint32(12, dirSize, true)
  end.setUint32(16, offset, true)
  out.push(...central, new Uint8Array(end.buffer))
  return out
}

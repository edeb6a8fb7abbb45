import { describe, expect, it } from 'vitest'
import { encodeBackupCall } from './command-body.js'

const decode = (bytes) => new TextDecoder().decode(bytes)
const allBytes = Uint8Array.from({ length: 256 }, (_, i) => i)

describe('encodeBackupCall', () => {
  it.each([
    ['every byte value and an SQL text that needs escaping', {
      excelBytes: allBytes,
      sql: '-- QUILLORY_SQL_BACKUP\nINSERT INTO t VALUES (\'"\\\\\', \'张三\r\n\t\u0001\');\n',
      fileStem: 'ledger-0123456789ab',
      retention: 5,
    }],
    ['an empty workbook', { excelBytes: new Uint8Array(0), sql: '', fileStem: 'ledger-x', retention: 5 }],
    ['a lone surrogate and a character outside the BMP', { excelBytes: new Uint8Array([80, 75]), sql: 'a\ud800b😀', fileStem: 'ledger-y', retention: 5 }],
    ['absent arguments', { excelBytes: new Uint8Array([9]) }],
  ])('gives the host bridge\'s JSON text for %s', (_name, args) => {
    const expected = JSON.stringify({ ...args, excelBytes: Array.from(args.excelBytes) })
    expect(decode(encodeBackupCall(args))).toBe(expected)
    // The dump handed in as the JSON string bytes it arrived as, in parts.
    if (typeof args.sql === 'string') {
      const json = new TextEncoder().encode(JSON.stringify(args.sql))
      const sqlJson = [json.subarray(0, 3), json.subarray(3, 3), json.subarray(3)]
      expect(decode(encodeBackupCall({ ...args, sql: undefined, sqlJson }))).toBe(expected)
    }
  })

  it('writes the workbook as a plain array of numbers, from a byte array or its buffer', () => {
    const args = { sql: 's', fileStem: 'f', retention: 5 }
    const body = JSON.parse(decode(encodeBackupCall({ ...args, excelBytes: new Uint8Array([0, 1, 127, 255]) })))
    expect(body).toEqual({ excelBytes: [0, 1, 127, 255], ...args })
    expect(JSON.parse(decode(encodeBackupCall({ ...args, excelBytes: new Uint8Array([9, 8]).buffer }))).excelBytes).toEqual([9, 8])
  })
})

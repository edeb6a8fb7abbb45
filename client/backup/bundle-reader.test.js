import { describe, expect, it } from 'vitest'
import { bundleOf, createBundleReader, sqlText } from './bundle-reader.js'

const bytesOf = (text) => new TextEncoder().encode(text)

// Feeds the text in pieces of `size` bytes, as a body arrives.
function read(text, size, options) {
  const bytes = bytesOf(text)
  const reader = createBundleReader(options)
  for (let at = 0; at < bytes.length; at += size) reader.receive(bytes.slice(at, at + size))
  return reader.finish()
}

const SQL = '-- QUILLORY_SQL_BACKUP\nINSERT INTO t VALUES (\'"\\\\\', \'张三\r\n\t\u0001\', "}{][,:");\n'

describe('createBundleReader', () => {
  it.each([
    ['the service\'s member order', { meta: { revision: 'r1' }, data: { orders: [{ notes: '"sql":"x"' }] }, sql: SQL }],
    ['the dump first', { sql: SQL, meta: { revision: 'sql' }, data: { orders: [] } }],
    ['a member named sql deeper down', { meta: { sql: 'not this' }, data: { sql: ['nor', { sql: 'this' }] }, sql: SQL }],
    ['an empty dump', { meta: {}, data: {}, sql: '' }],
    ['characters outside the BMP', { meta: { note: '😀' }, sql: '😀 张三 😀' }],
    ['runs of backslashes before quotes', { meta: {}, sql: '\\"\\\\"\\\\\\"x\\\\' }],
  ])('keeps the dump of %s as JSON bytes, the rest as the bundle', (_name, bundle) => {
    const text = JSON.stringify(bundle, null, 1)
    for (const size of [1, 3, 7, 1 << 20]) {
      const { bundle: rest, sqlJson } = bundleOf(read(text, size))
      expect(rest).toEqual({ ...bundle, sql: '' })
      expect(sqlText(sqlJson)).toBe(bundle.sql)
    }
  })

  it.each([
    ['no dump', '{"meta":{},"data":{}}', { meta: {}, data: {} }],
    ['a dump that is no string', '{"meta":{},"sql":null}', { meta: {}, sql: null }],
    ['a dump named with an escape', '{"meta":{},"s\\u0071l":"x\\ny"}', { meta: {}, sql: 'x\ny' }],
  ])('hands on everything as text when there is %s', (_name, text, parsed) => {
    const { text: rest, sqlJson } = read(text, 2)
    expect(JSON.parse(rest)).toEqual(parsed)
    expect(sqlJson).toBeNull()
  })

  it('keeps a body cut inside the dump as broken as it came', () => {
    const text = '{"meta":{},"sql":"INSERT INTO t'
    const { text: rest, sqlJson } = read(text, 4)
    expect(rest).toBe(text)
    expect(sqlJson).toBeNull()
  })
})

describe('createBundleReader, the dump handed on', () => {
  function handedOn(text, size) {
    const pieces = []
    const read1 = read(text, size, { onSql: (bytes) => void pieces.push(bytes.slice()) })
    const joined = new Uint8Array(pieces.reduce((n, p) => n + p.length, 0))
    pieces.reduce((at, p) => (joined.set(p, at), at + p.length), 0)
    return { ...bundleOf(read1), literal: new TextDecoder().decode(joined) }
  }

  it('hands on the dump as its JSON string, piece by piece, and keeps none of it', () => {
    const bundle = { meta: { revision: 'r1' }, data: { orders: [] }, sql: SQL }
    for (const size of [1, 5, 1 << 20]) {
      const { bundle: rest, sqlJson, sqlPacked, literal } = handedOn(JSON.stringify(bundle), size)
      expect(rest).toEqual({ ...bundle, sql: '' })
      expect([sqlJson, sqlPacked]).toEqual([null, true])
      expect(JSON.parse(literal)).toBe(SQL)
    }
  })

  it.each([
    ['a dump named twice', '{"sql":"a","meta":{},"sql":"b"}'],
    ['a name with an escape', '{"meta":{},"s\\u0071l":"x","sql":"y"}'],
  ])('refuses %s, which it cannot follow as the parser would', (_name, text) => {
    expect(() => handedOn(text, 3)).toThrow('备份数据不完整')
  })

  it('keeps a body cut inside the dump broken', () => {
    const { bundle, sqlPacked } = handedOn('{"meta":{},"sql":"INSERT INTO t', 4)
    expect([bundle, sqlPacked]).toEqual([{}, false])
  })
})

// Orders whose texts hold every byte the reader looks at.
const ORDERS = [
  { id: 1, notes: '"],[{,:}"\\', items: [{ q: 1.5, tags: ['[', ']'] }] },
  { id: 2, notes: '张三 😀 \\"', items: [] },
  { id: 3, notes: '', items: [{ q: -0.25, nested: { orders: [9] } }] },
  null,
  'SO-4',
]

describe('createBundleReader, the orders', () => {
  const pretty = (bundle) => JSON.stringify(bundle, null, 1)
  it.each([
    ['orders in batches', pretty({ meta: {}, data: { orders: ORDERS, customers: [{ orders: 1 }] }, sql: SQL })],
    ['an empty list', pretty({ data: { orders: [] } })],
    ['orders that are no list', pretty({ data: { orders: { 0: ORDERS[0] } } })],
    ['members named orders elsewhere', pretty({ meta: { orders: [1] }, data: { x: { orders: [2] }, orders: [3] }, orders: [4] })],
    ['orders given twice', '{"data":{"orders":[1],"orders":[2, 3]}}'],
    ['a list, then none', '{"data":{"orders":[1]},"data":{"orders":null}}'],
    ['a list, then data without one', '{"data":{"orders":[1]},"data":{}}'],
    ['a name with an escape after the list', '{"data":{"orders":[1,2],"ord\\u0065rs":[]}}'],
  ])('reads %s as the parser reads the whole body', (_name, text) => {
    const expected = JSON.parse(text)
    if (typeof expected.sql === 'string') expected.sql = ''
    for (const size of [1, 3, 7, 1 << 20]) {
      for (const batchBytes of [1, 16, 1 << 20]) {
        expect(bundleOf(read(text, size, { batchBytes })).bundle).toEqual(expected)
      }
    }
  })

  it('keeps the orders out of the rest', () => {
    const read1 = read(JSON.stringify({ data: { orders: ORDERS } }), 5, { batchBytes: 8 })
    expect(read1.text).toBe('{"data":{"orders":[]}}')
    expect(read1.orders).toEqual(ORDERS)
  })

  it.each([
    ['a comma before the end', '{"data":{"orders":[1, 2,]}}'],
    ['an element that is no JSON', '{"data":{"orders":[1, {"a":}, 3]}}'],
    ['two commas', '{"data":{"orders":[1,,2]}}'],
    ['a mark before an element', '{"data":{"orders":[1,\ufeff2]}}'],
    ['a body cut inside the list', '{"data":{"orders":[1, 2'],
  ])('gives a broken body for %s', (_name, text) => {
    for (const batchBytes of [1, 1 << 20]) {
      expect(() => JSON.parse(text)).toThrow()
      expect(bundleOf(read(text, 3, { batchBytes })).bundle).toEqual({})
    }
  })
})

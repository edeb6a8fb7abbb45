import { describe, expect, it } from 'vitest'
import { createBundleReader, sqlText } from './bundle-reader.js'

const bytesOf = (text) => new TextEncoder().encode(text)

// Feeds the text in pieces of `size` bytes, as a body arrives.
function read(text, size) {
  const bytes = bytesOf(text)
  const reader = createBundleReader()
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
  ])('keeps the dump of %s as JSON bytes, the rest as text', (_name, bundle) => {
    const text = JSON.stringify(bundle, null, 1)
    for (const size of [1, 3, 7, 1 << 20]) {
      const { text: rest, sqlJson } = read(text, size)
      expect(JSON.parse(rest)).toEqual({ ...bundle, sql: '' })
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

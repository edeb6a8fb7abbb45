import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { gzipSync } from 'node:zlib'
import { requestJson, requestDownload, fileNameFromDisposition, buildQuery, NOT_MODIFIED, pipeBody, PACKED_ACCEPT, BROKEN_BODY_MESSAGE } from './request.js'
import { getAuthToken, setAuthToken, eventsUrl, TOKEN_KEY } from './token.js'
import { ledgerApi } from './api.js'
import { LEDGER_ORIGIN } from './origin.js'
import { readSqlRestore, sendRestore } from '../../backup/restore-steps.js'

let calls
function answerWith(status, body, headers = {}) {
  calls = []
  globalThis.fetch = vi.fn(async (url, init) => {
    calls.push({ url, init })
    return new Response(body, { status, headers })
  })
}

beforeEach(() => localStorage.clear())
afterEach(() => { delete globalThis.fetch })

describe('session token', () => {
  it('is stored, removed by an empty token and read afresh', () => {
    expect(getAuthToken()).toBe('')
    expect(eventsUrl()).toBe(`${LEDGER_ORIGIN}/api/events`)
    setAuthToken('a b+c')
    expect(localStorage.getItem(TOKEN_KEY)).toBe('a b+c')
    expect(eventsUrl()).toBe(`${LEDGER_ORIGIN}/api/events?session_token=a+b%2Bc`)
    setAuthToken('')
    expect(getAuthToken()).toBe('')
  })

  it('counts unreadable storage as no token and ignores failed writes', () => {
    const get = vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => { throw new Error('denied') })
    const set = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => { throw new Error('full') })
    expect(getAuthToken()).toBe('')
    expect(() => setAuthToken('x')).not.toThrow()
    get.mockRestore()
    set.mockRestore()
  })
})

describe('requestJson headers', () => {
  it.each([
    ['no token, no body', null, { method: 'GET' }, {}],
    ['token, no body', 'tok', { method: 'POST' }, { Authorization: 'Bearer tok' }],
    ['token and body', 'tok', { method: 'PUT', body: '{}' }, { 'Content-Type': 'application/json', Authorization: 'Bearer tok' }],
    ['caller headers win', 'tok', { method: 'POST', body: '{}', headers: { Authorization: 'X', 'Content-Type': 'text/plain' } },
      { 'Content-Type': 'text/plain', Authorization: 'X' }],
  ])('%s', async (_name, token, options, headers) => {
    setAuthToken(token)
    answerWith(200, '{"data":1}')
    expect(await requestJson('/api/x', options)).toEqual({ data: 1 })
    expect(calls[0].url).toBe(`${LEDGER_ORIGIN}/api/x`)
    expect(calls[0].init.headers).toEqual(headers)
    expect(calls[0].init.method).toBe(options.method)
  })

  it('sends logout as a POST without Content-Type', async () => {
    answerWith(200, '')
    await ledgerApi.logout()
    expect(calls[0].init).toEqual({ method: 'POST', headers: {} })
  })

  it('reads a success body that is not JSON as an empty object', async () => {
    answerWith(204, null)
    expect(await requestJson('/api/x')).toEqual({})
    answerWith(200, 'plain words')
    expect(await requestJson('/api/x')).toEqual({})
  })
})

describe('request error', () => {
  it.each([
    ['a text error', 400, '{"error":"账号已存在"}', '账号已存在', undefined],
    ['an error object', 409, '{"error":{"message":"客户仍有订单","code":"customer_in_use"}}', '客户仍有订单', 'customer_in_use'],
    ['an error object without message', 422, '{"error":{"code":"bad"}}', '请求失败 (422)', 'bad'],
    ['an empty text error', 400, '{"error":""}', '请求失败 (400)', undefined],
    ['no error at all', 401, '{"message":"nope"}', '请求失败 (401)', undefined],
    ['a body that is not JSON', 502, '<html>Bad Gateway</html>', '请求失败 (502)', undefined],
    ['an empty body', 500, '', '请求失败 (500)', undefined],
  ])('%s', async (_name, status, body, message, code) => {
    answerWith(status, body)
    const error = await requestJson('/api/x').catch((e) => e)
    expect(error).toBeInstanceOf(Error)
    expect(error.message).toBe(message)
    expect(error.status).toBe(status)
    expect(error.code).toBe(code)
    expect('code' in error).toBe(code !== undefined)
  })

  it.each([
    ['requestJson', () => requestJson('/api/x'), 'Failed to fetch'],
    ['requestDownload', () => requestDownload('/api/export/sql'), 'Load failed'],
  ])('%s: no answer at all says the service cannot be reached, the engine\u2019s text goes to the console', async (_, call, text) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    globalThis.fetch = vi.fn(async () => { throw new TypeError(text) })
    await expect(call()).rejects.toMatchObject({ message: '无法连接中心服务，请检查网络或服务是否启动', status: 0 })
    expect(String(warn.mock.calls[0][1])).toContain(text)
    warn.mockRestore()
  })
})

describe('conditional requests', () => {
  it.each([
    ['r-1', 304, '"r-1"', 'not modified'],
    ['r-1', 200, '"r-1"', 'the body'],
    [null, 200, null, 'the body'],
    ['has "quote', 200, null, 'the body'],
  ])('etag %j, status %i: sends If-None-Match %j and answers %s', async (etag, status, header, answer) => {
    let sent
    globalThis.fetch = vi.fn(async (_url, init) => {
      sent = init.headers['If-None-Match'] ?? null
      return new Response(status === 304 ? null : '{"meta":{}}', { status })
    })
    const result = await ledgerApi.backupBundle({ ifNoneMatch: etag })
    expect(sent).toBe(header)
    expect(result).toEqual(answer === 'not modified' ? NOT_MODIFIED : { meta: {} })
  })
})

describe('the bundle asked for packed', () => {
  it('is asked for as a gzip file by the pass, not by a plain read of its JSON', async () => {
    expect(ledgerApi.bundleRequest().init.headers.Accept).toBe(PACKED_ACCEPT)
    answerWith(200, '{"meta":{}}', { 'Content-Type': 'application/json' })
    await ledgerApi.backupBundle({ read: (answer) => answer.text() })
    expect(calls[0].init.headers.Accept).toBe(PACKED_ACCEPT)
    await ledgerApi.backupBundle()
    expect(calls[1].init.headers.Accept).toBeUndefined()
  })

  // Text with little repetition, so that a few packed bytes unpack to a lot.
  const text = Array.from({ length: 60000 }, (_, i) => `{"id":${i},"n":"${(i * 7919) % 10007}"}`).join(',')
  const packed = gzipSync(text)
  const read = async (answer) => {
    const chunks = []
    await pipeBody(answer, (chunk) => chunks.push(chunk.slice()))
    return chunks
  }
  const decode = (chunks) => new TextDecoder().decode(Buffer.concat(chunks))

  it.each([
    ['a gzip file, streamed', () => new Response(packed, { headers: { 'Content-Type': 'application/gzip' } }), true],
    ['a gzip file with a parameter', () => new Response(packed, { headers: { 'Content-Type': 'Application/GZIP; x=1' } }), true],
    ['a gzip file without a stream', () => ({ headers: new Headers({ 'Content-Type': 'application/gzip' }), body: null, arrayBuffer: async () => packed.buffer.slice(packed.byteOffset, packed.byteOffset + packed.byteLength) }), true],
    ['JSON', () => new Response(text, { headers: { 'Content-Type': 'application/json' } }), false],
  ])('%s reaches the reader as the text, in chunks of at most 1 MiB', async (_name, answer) => {
    const chunks = await read(answer())
    expect(decode(chunks)).toBe(text)
    expect(Math.max(...chunks.map((c) => c.byteLength))).toBeLessThanOrEqual(1 << 20)
  })

  it('hands on another type as it came', async () => {
    const chunks = await read(new Response(packed, { headers: { 'Content-Type': 'application/gzipped' } }))
    expect(Buffer.concat(chunks).equals(packed)).toBe(true)
  })

  it.each([
    ['cut off', packed.subarray(0, packed.length >> 1)],
    ['damaged', Buffer.concat([packed.subarray(0, 40), Buffer.alloc(64, 0xff), packed.subarray(104)])],
  ])('a packed body %s fails as an incomplete bundle', async (_name, bytes) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const answer = new Response(bytes, { status: 200, headers: { 'Content-Type': 'application/gzip' } })
    await expect(read(answer)).rejects.toMatchObject({ message: BROKEN_BODY_MESSAGE, code: 'BROKEN_BODY' })
    vi.restoreAllMocks()
  })
})

describe('downloads', () => {
  it.each([
    ['extended form', "attachment; filename*=UTF-8''%E9%94%80%E5%94%AE%20%E8%B4%A6.xlsx", '销售 账.xlsx'],
    ['plain quoted', 'attachment; filename="ledger-1.sql"', 'ledger-1.sql'],
    ['plain unquoted', 'attachment; filename=ledger-1.sql; size=3', 'ledger-1.sql'],
    ['extended first', "attachment; filename*=utf-8''a%20b.xlsx; filename=\"c.xlsx\"", 'a b.xlsx'],
    ['plain first', "attachment; filename=\"c.xlsx\"; filename*=UTF-8''a%20b.xlsx", 'c.xlsx'],
    ['upper-case parameter', 'attachment; FILENAME="X.sql"', 'X.sql'],
    ['no file name', 'attachment', ''],
    ['no header', null, ''],
  ])('%s', async (_name, header, filename) => {
    setAuthToken('tok')
    answerWith(200, 'bytes', header ? { 'Content-Disposition': header, 'Content-Type': 'application/sql' } : {})
    const result = await ledgerApi.exportSql()
    expect(result.filename).toBe(filename)
    expect(await result.blob.text()).toBe('bytes')
    expect(calls[0].init).toEqual({ method: 'GET', headers: { Authorization: 'Bearer tok' } })
  })

  it('keeps the content type on the blob and defaults the Excel scope', async () => {
    answerWith(200, 'x', { 'Content-Type': 'application/vnd.ms-excel' })
    const { blob } = await ledgerApi.exportExcel()
    expect(blob.type).toBe('application/vnd.ms-excel')
    expect(calls[0].url).toBe(`${LEDGER_ORIGIN}/api/export/excel?scope=month_unpaid`)
  })

  it.each([
    ['an HTML error page', 500, '<html><body>{"error":"x"}</body></html>', { 'Content-Type': 'text/html' }, '请求失败 (500)'],
    ['a JSON error', 403, '{"error":"无权导出"}', { 'Content-Type': 'application/json; charset=utf-8' }, '无权导出'],
    ['JSON text without the JSON type', 403, '{"error":"无权导出"}', { 'Content-Type': 'text/plain' }, '请求失败 (403)'],
  ])('a failure with %s', async (_name, status, body, headers, message) => {
    answerWith(status, body, headers)
    await expect(ledgerApi.exportSql()).rejects.toMatchObject({ message, status })
  })

  it('fails on a malformed percent-encoding in the file name', () => {
    expect(() => fileNameFromDisposition("attachment; filename*=UTF-8''%E9%94")).toThrow(URIError)
  })
})

describe('ledgerApi requests', () => {
  it.each([
    ['customers', () => ledgerApi.customers({ page_size: 100 }), 'GET', '/api/customers?page_size=100', undefined],
    ['orders', () => ledgerApi.orders({ status: 'cancelled', page_size: 100, include_items: true }), 'GET',
      '/api/orders?status=cancelled&page_size=100&include_items=true', undefined],
    ['an id with a slash and a blank', () => ledgerApi.order('a/b c'), 'GET', '/api/orders/a%2Fb%20c', undefined],
    ['voiding', () => ledgerApi.voidOrder(7), 'PATCH', '/api/orders/7/status', { status: 'cancelled' }],
    ['restoring', () => ledgerApi.restoreOrder(7), 'PATCH', '/api/orders/7/status', { status: 'confirmed' }],
    ['brick price rows', () => ledgerApi.saveBrickSpecs([{ product_code: 'RED_BRICK' }]), 'PUT', '/api/brick-specs',
      { specs: [{ product_code: 'RED_BRICK' }] }],
    ['deleting a customer', () => ledgerApi.deleteCustomer(3), 'DELETE', '/api/customers/3', undefined],
    ['settings', () => ledgerApi.updateSettings({ app_title: 'A' }), 'PUT', '/api/settings', { app_title: 'A' }],
    ['logs', () => ledgerApi.operationLogs({ page_size: 100 }), 'GET', '/api/order-operation-logs?page_size=100', undefined],
    ['recommendation', () => ledgerApi.recommendation({ product_id: 2, customer_id: 5 }), 'GET',
      '/api/recommendations?product_id=2&customer_id=5', undefined],
  ])('%s', async (_name, call, method, path, body) => {
    answerWith(200, '{}')
    await call()
    expect(calls[0].init.method).toBe(method)
    expect(calls[0].url).toBe(`${LEDGER_ORIGIN}${path}`)
    expect(calls[0].init.body === undefined ? undefined : JSON.parse(calls[0].init.body)).toEqual(body)
  })

  it('sends the SQL restore through the dump\'s handle, its body the dump as JSON', async () => {
    setAuthToken('tok')
    answerWith(200, '{"data":{"counts":{"orders":1}}}')
    const { body } = readSqlRestore('-- QUILLORY_SQL_BACKUP\n-- 张三\n')
    const answer = await ledgerApi.restoreSql({ send: (request, options) => sendRestore(request, body, options) })
    expect(answer).toEqual({ data: { counts: { orders: 1 } } })
    expect(calls[0].url).toBe(`${LEDGER_ORIGIN}/api/restore/sql`)
    expect(calls[0].init.method).toBe('POST')
    expect(calls[0].init.headers).toEqual({ 'Content-Type': 'application/json', Authorization: 'Bearer tok' })
    expect(JSON.parse(new TextDecoder().decode(calls[0].init.body))).toEqual({ sql: '-- QUILLORY_SQL_BACKUP\n-- 张三\n' })
  })

  it('builds queries in key order and leaves out keys without a value', () => {
    expect(buildQuery({ b: 1, a: true, c: null, d: undefined, e: 'x y&z' })).toBe('?b=1&a=true&e=x+y%26z')
    expect(buildQuery({})).toBe('')
  })
})

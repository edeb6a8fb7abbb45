// The two request helpers every exchange with the ledger service goes
// through, and the request error they throw on a failure status.
import { LEDGER_ORIGIN } from './origin.js'
import { getAuthToken } from './token.js'
import { parseJsonBody } from './jsonBody.js'

export class RequestError extends Error {
  constructor(message, status, code) {
    super(message)
    this.name = 'RequestError'
    this.status = status
    if (code !== undefined) this.code = code
  }
}

export const UNREACHABLE_MESSAGE = '无法连接中心服务，请检查网络或服务是否启动'

// A request that gets no answer at all (the service is down, the network
// gone): the engine's own text ("Failed to fetch", "Load failed") is English
// and says nothing to a clerk, so it goes to the console only.
async function send(url, init) {
  try {
    return await fetch(url, init)
  } catch (err) {
    console.warn(`request to ${url} failed:`, err)
    throw new RequestError(UNREACHABLE_MESSAGE, 0, 'UNREACHABLE')
  }
}

function nonEmptyText(value) {
  return typeof value === 'string' && value !== ''
}

export function requestError(body, status) {
  const error = body && typeof body === 'object' ? body.error : undefined
  if (nonEmptyText(error)) return new RequestError(error, status)
  const inner = error && typeof error === 'object' ? error : null
  const message = nonEmptyText(inner?.message) ? inner.message : `请求失败 (${status})`
  return new RequestError(message, status, inner ? inner.code : undefined)
}

function authHeaders() {
  const token = getAuthToken()
  return token ? { Authorization: `Bearer ${token}` } : {}
}

function isSuccess(status) {
  return status >= 200 && status <= 299
}

// What requestJson answers for 304 to a request made with `etag`: the
// service still has that version.
export const NOT_MODIFIED = Object.freeze({ notModified: true })

// An entity tag the If-None-Match header can carry unescaped.
const ETAG_TEXT = /^[\x21\x23-\x7e]+$/

// The request as it is sent, as plain data, so that a worker can make it.
// options: method, body (JSON text), headers, etag (the version the caller
// holds, sent as If-None-Match).
export function jsonRequest(path, options = {}, origin = LEDGER_ORIGIN) {
  const conditional = typeof options.etag === 'string' && ETAG_TEXT.test(options.etag)
  const headers = {
    ...(options.body !== undefined ? { 'Content-Type': 'application/json' } : {}),
    ...authHeaders(),
    ...(conditional ? { 'If-None-Match': `"${options.etag}"` } : {}),
    ...(options.headers || {}),
  }
  const init = { method: options.method || 'GET', headers }
  if (options.body !== undefined) init.body = options.body
  return { url: `${origin}${path}`, init, conditional }
}

// Sends such a request and reads its answer; a caller may read a successful
// body its own way (a large one off the page).
export async function answerJson({ url, init, conditional }, read) {
  const answer = await send(url, init)
  if (conditional && answer.status === 304) return NOT_MODIFIED
  if (read && isSuccess(answer.status)) return read(answer)
  const body = parseJsonBody(await answer.text())
  if (!isSuccess(answer.status)) throw requestError(body, answer.status)
  return body
}

const YIELD_AFTER_MS = 8
const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0))

// What a request for a large body sends as Accept, where the engine can
// unpack: the answer may then come as a gzip file, which the engine hands on
// packed (a tenth of the bytes through the page's thread) and pipeBody
// unpacks where it reads. A service that has no such answer sends its JSON.
export const PACKED_ACCEPT = 'application/gzip, application/json;q=0.5'
export const canUnpack = () => typeof DecompressionStream === 'function'
const PACKED_TYPE = /^application\/gzip\s*(;|$)/i
// Unpacking hands on all that one packed chunk holds in one chunk (a chunk
// of a few MB unpacks to a hundred and more), so the packed bytes go in in
// small pieces; what comes out larger still is read on in pieces, so that a
// reader on the page keeps getting its turns.
const PACKED_PIECE_BYTES = 32 << 10
const PIECE_BYTES = 1 << 20

function unpacked(stream) {
  const pieces = new TransformStream({
    transform(chunk, controller) {
      for (let at = 0; at < chunk.byteLength; at += PACKED_PIECE_BYTES) controller.enqueue(chunk.subarray(at, at + PACKED_PIECE_BYTES))
    },
  })
  return stream.pipeThrough(pieces).pipeThrough(new DecompressionStream('gzip'))
}

export const BROKEN_BODY_MESSAGE = '备份数据不完整'

// Feeds a successful answer's body to `receive` chunk by chunk as it
// arrives (a large one is never held whole, on the page or in a worker);
// a promise receive answers is waited for before the next chunk.
// When chunks are there faster than they are read, the reads would follow
// one another without end in one task; every few milliseconds the page gets
// its turn (unless `yields` is false: a worker has no other tasks waiting).
export async function pipeBody(answer, receive, { yields = true } = {}) {
  const packed = PACKED_TYPE.test(answer.headers?.get?.('Content-Type') ?? '')
  let source = answer.body
  if (!source) {
    const bytes = new Uint8Array(await answer.arrayBuffer())
    if (!packed) {
      await receive(bytes)
      return
    }
    source = new Response(bytes).body
  }
  const reader = (packed ? unpacked(source) : source).getReader()
  let since = performance.now()
  for (;;) {
    let next
    try {
      next = await reader.read()
    } catch (err) {
      if (!packed) throw err
      // A packed body cut off or damaged on the way.
      console.warn('packed answer could not be unpacked:', err)
      throw new RequestError(BROKEN_BODY_MESSAGE, answer.status, 'BROKEN_BODY')
    }
    const { done, value } = next
    if (done) return
    for (let at = 0; at < value.byteLength; at += PIECE_BYTES) {
      const wait = receive(value.byteLength <= PIECE_BYTES ? value : value.subarray(at, at + PIECE_BYTES))
      if (wait) await wait
      if (yields && performance.now() - since > YIELD_AFTER_MS) {
        await nextTask()
        since = performance.now()
      }
    }
  }
}

export async function requestJson(path, options = {}, origin = LEDGER_ORIGIN) {
  return answerJson(jsonRequest(path, options, origin), options.read)
}

// The first filename*=UTF-8''… or filename=… parameter, whichever comes first.
const FILENAME_PATTERN = /filename\*=UTF-8''([^;]*)|filename=(?:"([^"]*)"?|([^";]*))/i

export function fileNameFromDisposition(header) {
  const match = FILENAME_PATTERN.exec(header || '')
  if (!match) return ''
  const raw = match[1] ?? match[2] ?? match[3] ?? ''
  return decodeURIComponent(raw.trim())
}

export async function requestDownload(path, origin = LEDGER_ORIGIN) {
  const answer = await send(`${origin}${path}`, { method: 'GET', headers: authHeaders() })
  if (!isSuccess(answer.status)) {
    const type = answer.headers.get('Content-Type') || ''
    const body = type.includes('application/json') ? parseJsonBody(await answer.text()) : {}
    throw requestError(body, answer.status)
  }
  const filename = fileNameFromDisposition(answer.headers.get('Content-Disposition'))
  const blob = await answer.blob()
  return { blob, filename }
}

// Form-encoded query in the parameters' key order; keys without a value
// are left out, and no parameters give "".
export function buildQuery(params = {}) {
  const query = new URLSearchParams()
  for (const [key, value] of Object.entries(params)) {
    if (value === undefined || value === null) continue
    query.append(key, String(value))
  }
  const text = query.toString()
  return text ? `?${text}` : ''
}

export function pathId(id) {
  return encodeURIComponent(String(id))
}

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

// Feeds a successful answer's body to `receive` chunk by chunk as it
// arrives (a large one is never held whole, on the page or in a worker). When chunks are there faster than they are
// read, the reads would follow one another without end in one task; every
// few milliseconds the page gets its turn.
export async function pipeBody(answer, receive) {
  if (!answer.body) {
    receive(new Uint8Array(await answer.arrayBuffer()))
    return
  }
  const reader = answer.body.getReader()
  let since = performance.now()
  for (;;) {
    const { done, value } = await reader.read()
    if (done) return
    receive(value)
    if (performance.now() - since > YIELD_AFTER_MS) {
      await nextTask()
      since = performance.now()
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

// Page side of the host bridge: command calls into the desktop host. The
// endpoint and its header names come with the host's injected internals.

function internals() {
  const found = typeof window !== 'undefined' ? window.__QUILLORY_HOST_INTERNALS__ : undefined
  if (!found) throw new Error('not running inside the desktop host')
  return found
}

// Byte arrays travel as JSON arrays of numbers 0-255.
function encodeValue(_key, value) {
  if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value))
  if (ArrayBuffer.isView(value) && !(value instanceof DataView)) return Array.from(value)
  return value
}

async function readValue(response) {
  const text = await response.text()
  if (text === '') return null
  try {
    return JSON.parse(text)
  } catch {
    return text
  }
}

function callId() {
  const bytes = crypto.getRandomValues(new Uint8Array(12))
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')
}

// A body made as it is sent: { size, count(partBytes), parts(partBytes) },
// parts of at most partBytes each, as many as count says, each good until
// the next is asked for.
const isMadeBody = (body) => body !== null && typeof body === 'object' && typeof body.parts === 'function'

function wholeBody(body) {
  if (!isMadeBody(body)) return body
  const out = new Uint8Array(body.size)
  let at = 0
  for (const part of body.parts(Math.max(1, body.size))) {
    out.set(part, at)
    at += part.length
  }
  return out
}

// Sends the body, in parts when the host takes them and the body is larger
// than one: the engine copies a request's whole body on the page's thread
// in one go, and a large one would freeze the window. A made body is made
// a part at a time, as the parts go. Answers the response of the last
// request sent.
async function send(url, headers, body, host) {
  const { partHeader, partStatus, partBytes, statusHeader } = host
  const bytes = body instanceof ArrayBuffer ? new Uint8Array(body) : body
  const post = (payload, more) => fetch(url, { method: 'POST', headers: { ...headers, ...more }, body: payload })
  const size = isMadeBody(bytes) ? bytes.size : typeof bytes === 'string' ? 0 : bytes.byteLength
  if (!partHeader || !(partBytes > 0) || typeof bytes === 'string' || size <= partBytes) return post(wholeBody(bytes))
  const count = isMadeBody(bytes) ? bytes.count(partBytes) : Math.ceil(size / partBytes)
  const id = callId()
  const parts = isMadeBody(bytes)
    ? bytes.parts(partBytes)
    : (function* () { for (let i = 0; i < count; i++) yield bytes.subarray(i * partBytes, (i + 1) * partBytes) })()
  let i = 0
  for (const part of parts) {
    const response = await post(part, { [partHeader]: `${id} ${i} ${count}` })
    if (i === count - 1 || response.headers.get(statusHeader) !== partStatus) return response
    i++
  }
  throw new Error('the call body ended before its parts')
}

// What a call needs of the internals, as plain data, for the backup worker,
// which makes its large call itself so that the call's bytes never come to
// the page.
export function hostCallSettings() {
  const { invokeKey, ipcBase, keyHeader, statusHeader, partHeader, partStatus, partBytes, frameType } = internals()
  return { invokeKey, ipcBase, keyHeader, statusHeader, partHeader, partStatus, partBytes, frameType }
}

// Calls a host command whose arguments are already JSON text (a string, its
// UTF-8 bytes, or a body made as it is sent, which may name a type of its
// own: a call frame), with the settings above; it runs in a worker too.
export async function callHost(host, cmd, body) {
  const type = isMadeBody(body) && body.type ? body.type : 'application/json'
  const headers = { 'Content-Type': type, [host.keyHeader]: host.invokeKey }
  const response = await send(host.ipcBase + encodeURIComponent(cmd), headers, body, host)
  const value = await readValue(response)
  if (response.headers.get(host.statusHeader) === 'ok') return value
  throw value
}

// The same from the page, so that a large call can be encoded off the page.
export async function invokeJson(cmd, body) {
  return callHost(internals(), cmd, body)
}

// Calls a host command; resolves with its value, rejects with its error
// value (for the program's own commands a plain text).
export function invoke(cmd, args = {}) {
  return invokeJson(cmd, JSON.stringify(args ?? {}, encodeValue))
}

// The label of the window this page runs in.
export function currentWindowLabel() {
  return internals().windowLabel
}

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

// Calls a host command whose arguments are already JSON text (a string or
// its UTF-8 bytes), so that a large call can be encoded off the page.
export async function invokeJson(cmd, body) {
  const { invokeKey, ipcBase, keyHeader, statusHeader } = internals()
  const response = await fetch(ipcBase + encodeURIComponent(cmd), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', [keyHeader]: invokeKey },
    body,
  })
  const value = await readValue(response)
  if (response.headers.get(statusHeader) === 'ok') return value
  throw value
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

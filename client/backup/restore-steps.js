// The heavy half of a restore, the same in the restore worker and on the
// page where no worker starts: read the workbook (or the SQL dump), encode
// the body of the restore request, and send that request. Only what the
// confirmation shows (the counts, the dump's version) and the service's
// answer leave it: neither the payload nor its JSON ever reach the page (a
// body of fifty megabytes handed to the page, or sent from it, held the page
// for seconds; reading a five-year dump there, seconds more).
import { LIMITS, parseExcelBackup } from './excel-restore.js'
import { fail } from './excel-restore-error.js'
import { answerJson } from '../src/ledger/request.js'
import { readSqlDump } from '../src/transfer/sqlDump.js'
import { joinBytes } from './bytes.js'
import { answerStep } from './worker-link.js'

export function restoreOf(payload) {
  const items = payload.orders.reduce((sum, order) => sum + (order.items?.length ?? 0), 0)
  return {
    counts: { customers: payload.customers.length, orders: payload.orders.length, items },
    // The request's body as the page's own request would send the payload.
    body: new TextEncoder().encode(JSON.stringify(payload)),
  }
}

const TEXT_PIECE = 1 << 20
const isHighSurrogate = (code) => code >= 0xd800 && code <= 0xdbff

// The bytes of JSON.stringify({ sql }), made a piece of the text at a time:
// the JSON of a five-year dump in one string (two hundred million
// characters, twice over) ran Chromium out of memory.
export function sqlBody(sql, piece = TEXT_PIECE) {
  const encoder = new TextEncoder()
  const parts = [encoder.encode('{"sql":"')]
  for (let at = 0; at < sql.length;) {
    let end = Math.min(at + piece, sql.length)
    // The halves of a pair escaped apart would each become a \u escape.
    if (end < sql.length && isHighSurrogate(sql.charCodeAt(end - 1))) end++
    parts.push(encoder.encode(JSON.stringify(sql.slice(at, end)).slice(1, -1)))
    at = end
  }
  parts.push(encoder.encode('"}'))
  return joinBytes(parts)
}

// A dump's version lines for the confirmation, and the body the page's own
// request would send for it.
export function readSqlRestore(sql) {
  return { dump: readSqlDump(sql), body: sqlBody(sql) }
}

// `options` those of parseExcelBackup (its progress, for one).
export async function readRestore(bytes, products, options) {
  return restoreOf(await parseExcelBackup(bytes, products, options))
}

const MIB = 1 << 20

// A picked workbook's bytes, unless the file is larger than any the reader takes.
async function workbookBytes(file) {
  if (file.size > LIMITS.fileBytes) fail(`Excel 文件超过 ${Math.round(LIMITS.fileBytes / MIB)} MB，超出可恢复的最大账本（50 万笔订单）`)
  return new Uint8Array(await file.arrayBuffer())
}

export const BODY_PIECE = 1 << 20
const nextTurn = () => new Promise((resolve) => setTimeout(resolve, 0))

// A body handed to the engine whole is copied on the page's thread as it is
// passed on (WebKit relays a worker's requests there): fifty megabytes held
// the page for 150–190 ms. A blob of small blobs, made one per turn, is
// passed on a piece at a time; the bytes sent are the same.
export async function bodyInPieces(bytes, { piece = BODY_PIECE, pause = nextTurn } = {}) {
  if (typeof Blob === 'undefined' || bytes.byteLength <= piece) return bytes
  const pieces = []
  for (let at = 0; at < bytes.byteLength; at += piece) {
    if (at > 0) await pause()
    pieces.push(new Blob([bytes.subarray(at, at + piece)]))
  }
  return new Blob(pieces)
}

// The restore request as the page made it (its URL and headers), with the
// body read here in the place of its own; `piece: 0` sends it whole, for
// the benchmarks.
export async function sendRestore(request, body, { piece = BODY_PIECE } = {}) {
  const sent = piece > 0 ? await bodyInPieces(body, { piece }) : body
  return answerJson({ ...request, init: { ...request.init, body: sent } })
}

// A picked file, read the same way in the restore worker and on the page:
// what the confirmation shows (a workbook's `counts`, a dump's version
// lines as `dump`) beside the request's body.
// `onProgress` hears the share of a workbook read.
export const readPicked = {
  workbook: async ({ file, products }, onProgress) => readRestore(await workbookBytes(file), products, { onProgress }),
  dump: async ({ file }) => readSqlRestore(await file.text()),
}

// The worker's side: a picked file to read (answered with what the
// confirmation shows), then the request to send with its body, as often as
// the user confirms; each answered under its id, a fault as its name, text,
// status and code.
export function serveRestore(port) {
  let body = null
  const steps = {
    async read({ kind, ...args }, { progress }) {
      if (!Object.hasOwn(readPicked, kind)) throw new Error(`unknown restore file ${kind}`)
      const { body: made, ...shown } = await readPicked[kind](args, progress)
      body = made
      return shown
    },
    send: ({ request, options }) => sendRestore(request, body, options),
  }
  port.onmessage = ({ data }) => answerStep(port, steps, 'restore', data)
}

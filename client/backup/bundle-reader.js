// Reads the backup bundle's bytes as they arrive. The dump (the top-level
// `sql` member, more than half the bundle) is kept as the JSON string it
// came as: the command call carries it on unchanged, so it never becomes a
// string here (twice its size in the engine) only to be escaped and encoded
// back. The orders (`data.orders`, most of the rest) are parsed a batch at a
// time, so that their text is never joined, nor decoded into one string of
// hundreds of megabytes. Everything else is decoded and parsed once at the
// end, with `""` and `[]` in their places.
import { joinBytes } from './bytes.js'
import { parseJsonBody } from '../src/ledger/jsonBody.js'

const QUOTE = 34
const BACKSLASH = 92
const COLON = 58
const COMMA = 44
const OPEN_BRACE = 123
const CLOSE_BRACE = 125
const OPEN_BRACKET = 91
const CLOSE_BRACKET = 93
const keyBytes = (key) => new TextEncoder().encode(JSON.stringify(key))
const SQL_KEY = keyBytes('sql')
const DATA_KEY = keyBytes('data')
const ORDERS_KEY = keyBytes('orders')
const EMPTY_STRING = new Uint8Array([QUOTE, QUOTE])
const BATCH_BYTES = 1 << 20

const sameBytes = (a, b) => a.length === b.length && a.every((x, k) => x === b[k])

// `batchBytes`: how much of the orders' text is gathered before it is parsed.
// With `onOrders`, each batch of whole orders is handed to it as bytes as
// soon as it is in, instead of being kept to be parsed (the backup pass
// writes their rows as they come); receive then answers what onOrders
// answered, a promise to wait for or nothing. A bundle that names its
// orders twice, or with escapes, cannot be read that way and is refused.
// With `onSql`, the dump's JSON string bytes (its quotes included) are
// handed to it piece by piece as they come instead of being kept (the pass
// packs them for the host); the same holds for its answers, and a bundle
// that names its dump twice, or with escapes, is refused.
export function createBundleReader({ batchBytes = BATCH_BYTES, onOrders = null, onSql = null } = {}) {
  // The rest's bytes, as views of the chunks, decoded once at the end: one
  // string, not pieces and their join. An orders array read here stands in
  // it as a mark between its brackets.
  const pieces = []
  let depth = 0
  let inString = false
  let escaped = false
  // The bytes of the member name being read, at the top level or in the
  // top-level `data` object; what the last names there were.
  let name = null
  let nameIsSql = false
  let nameIsData = false
  let nameIsOrders = false
  let inData = false
  let afterColon = false
  // A member name written with an escape may name a member read here: the
  // parser's "last one counts" can then no longer be followed by bytes.
  let escapedName = false
  let capturing = false
  let backslashes = 0 // how many backslashes end what was read of the dump
  let sqlParts = null
  let captured = []
  let sqlSeen = 0
  let sqlGone = 0 // bytes of the dump handed to onSql so far
  const capture = onSql
    ? (bytes) => {
        if (!bytes.length) return
        sqlGone += bytes.length
        const wait = onSql(bytes)
        if (wait) waits.push(wait)
      }
    : (bytes) => captured.push(bytes)
  // The orders array being read, and the one the parser would keep.
  let orders = null
  let lastOrders = null
  let batch = []
  let batchSize = 0
  let ordersSeen = 0
  let waits = []
  const decoder = new TextDecoder('utf-8', { ignoreBOM: true })

  const text = (bytes) => {
    if (bytes.length) pieces.push(bytes)
  }

  function named(bytes) {
    if (bytes.includes(BACKSLASH)) escapedName = true
    if (depth === 1) {
      nameIsSql = sameBytes(bytes, SQL_KEY)
      nameIsData = sameBytes(bytes, DATA_KEY)
      if (nameIsData) lastOrders = null
    } else {
      nameIsOrders = sameBytes(bytes, ORDERS_KEY)
      if (nameIsOrders) lastOrders = null
    }
  }

  // The batch's elements, joined by their commas, kept to be parsed as one
  // array once the body is in: parsing them here would hold up the next
  // chunk, and an engine then gathers the chunks that wait into one.
  // The batch handed on is read before onOrders answers, so its bytes are
  // gathered into one buffer used again for every batch.
  let gathered = new Uint8Array(0)
  function gather(parts) {
    const size = parts.reduce((n, p) => n + p.length, 0)
    if (gathered.length < size) gathered = new Uint8Array(Math.max(size, 2 * batchBytes))
    let at = 0
    for (const part of parts) {
      gathered.set(part, at)
      at += part.length
    }
    return gathered.subarray(0, size)
  }

  function endBatch(last) {
    if (onOrders) {
      const bytes = gather(batch)
      let any = false
      for (let k = 0; k < bytes.length && !any; k++) any = bytes[k] > 32
      if (any) {
        const wait = onOrders(bytes)
        if (wait) waits.push(wait)
      }
    } else orders.batches.push({ parts: batch, last })
    batch = []
    batchSize = 0
  }

  function parseBatches(list) {
    while (list.batches.length) {
      // Each batch's bytes are let go once it is parsed.
      const { parts, last } = list.batches.shift()
      if (list.broken) return
      const source = decoder.decode(parts.length === 1 ? parts[0] : joinBytes(parts))
      // After a cut the array goes on with an element, unless it was `[x,]`.
      if (source.trim() === '') {
        if (last && list.split) list.broken = true
        continue
      }
      try {
        const values = JSON.parse(`[${source}]`)
        for (let k = 0; k < values.length; k++) list.values.push(values[k])
      } catch {
        list.broken = true
      }
    }
  }

  function receive(chunk) {
    let from = orders ? -1 : 0 // start of the rest's bytes not yet handed on
    let batchFrom = 0 // start of the orders' bytes not yet gathered
    for (let i = 0; i < chunk.length; i++) {
      if (capturing) {
        // The dump ends at the first quote after an even run of
        // backslashes; the search for quotes runs at the engine's speed.
        const quote = chunk.indexOf(QUOTE, i)
        let run = 0
        for (let k = (quote < 0 ? chunk.length : quote) - 1; k >= i && chunk[k] === BACKSLASH; k--) run++
        if (run === (quote < 0 ? chunk.length : quote) - i) run += backslashes
        if (quote < 0) {
          backslashes = run
          break
        }
        backslashes = 0
        if (run % 2 === 1) {
          i = quote
          continue
        }
        i = quote
        capture(chunk.subarray(from, i + 1))
        sqlParts = captured
        captured = []
        capturing = false
        sqlSeen++
        text(EMPTY_STRING)
        from = i + 1
        continue
      }
      const b = chunk[i]
      if (inString) {
        if (name) name.push(b)
        if (escaped) escaped = false
        else if (b === BACKSLASH) escaped = true
        else if (b === QUOTE) {
          inString = false
          if (name) {
            named(name)
            name = null
          }
        }
        continue
      }
      const tracked = depth === 1 || (depth === 2 && inData)
      if (afterColon && b === QUOTE && depth === 1) {
        afterColon = false
        if (nameIsSql) {
          text(chunk.subarray(from, i))
          from = i
          capturing = true
          backslashes = 0
          continue
        }
        inString = true
        continue
      }
      if (b === QUOTE) {
        inString = true
        // A member name: after its object's `{` or a `,`.
        if (tracked && !afterColon) name = [b]
      } else if (b === COLON && tracked) afterColon = true
      else if (b === OPEN_BRACE || b === OPEN_BRACKET) {
        if (afterColon && depth === 1 && nameIsData && b === OPEN_BRACE) inData = true
        else if (afterColon && depth === 2 && inData && nameIsOrders && b === OPEN_BRACKET) {
          text(chunk.subarray(from, i + 1))
          from = -1
          batchFrom = i + 1
          orders = { values: [], batches: [], split: false, broken: false }
          pieces.push(orders)
          ordersSeen++
        }
        depth++
        afterColon = false
      } else if (b === CLOSE_BRACE || b === CLOSE_BRACKET) {
        if (orders && depth === 3) {
          batch.push(chunk.subarray(batchFrom, i))
          endBatch(true)
          lastOrders = orders
          orders = null
          from = i
        }
        depth--
        if (depth === 1) inData = false
        afterColon = false
      } else if (b === COMMA && tracked) afterColon = false
      else if (b === COMMA && orders && depth === 3 && batchSize + i - batchFrom >= batchBytes) {
        batch.push(chunk.subarray(batchFrom, i))
        endBatch(false)
        orders.split = true
        batchFrom = i + 1
      } else if (b > 32) afterColon = false
    }
    if (capturing) capture(chunk.subarray(from))
    else if (orders) {
      batch.push(chunk.subarray(batchFrom))
      batchSize += chunk.length - batchFrom
    } else text(chunk.subarray(from))
    if (!waits.length) return undefined
    const all = waits.length === 1 ? waits[0] : Promise.all(waits)
    waits = []
    return all
  }

  return {
    receive,
    // The rest as text; the dump's JSON string bytes (null when the bundle
    // had none as a string, or was cut inside it, or they went to onSql);
    // whether onSql had the whole dump; the orders read here (null when the
    // text holds them, or the parser would keep other ones).
    finish() {
      if (onOrders && (ordersSeen > 1 || escapedName)) throw new Error('备份数据不完整')
      if (onSql && (sqlSeen > 1 || escapedName)) throw new Error('备份数据不完整')
      if (capturing) {
        // Cut off inside the dump: hand on what came, so the text is as
        // broken as the body was (an open string, when it went to onSql).
        for (const part of captured) text(part)
        if (onSql && sqlGone) text(EMPTY_STRING.subarray(0, 1))
      }
      // Cut off inside the orders: the text is broken, and stays so.
      if (orders) orders.broken = true
      const encoder = new TextEncoder()
      const bytes = pieces.map((piece) => {
        if (ArrayBuffer.isView(piece)) return piece
        parseBatches(piece)
        // No parser takes `[,]`; with an escaped name about, the orders go
        // back into the text and the parser decides.
        if (piece.broken) return encoder.encode(',')
        return escapedName ? encoder.encode(JSON.stringify(piece.values).slice(1, -1)) : new Uint8Array(0)
      })
      const rest = new TextDecoder().decode(joinBytes(bytes))
      pieces.length = 0
      const kept = lastOrders && !lastOrders.broken && !escapedName ? lastOrders.values : null
      const whole = !capturing && sqlSeen > 0
      return { text: rest, sqlJson: capturing || onSql ? null : sqlParts, sqlPacked: Boolean(onSql) && whole, orders: kept }
    },
  }
}

// The bundle as the parser gives the whole body (anything that is not JSON
// an empty object, as the ledger request helper reads a body), with the
// orders read on the way put back; and the dump's JSON bytes, or whether
// onSql had the dump, when they stand for the bundle's `sql`: in its place
// the text holds "", anything else there means the member came again, and
// the last one counts.
export function bundleOf({ text, sqlJson, sqlPacked = false, orders }) {
  const bundle = parseJsonBody(text)
  const data = bundle?.data
  if (orders && Array.isArray(data?.orders) && data.orders.length === 0) data.orders = orders
  const held = bundle?.sql === ''
  return { bundle, sqlJson: held ? sqlJson : null, sqlPacked: held && sqlPacked }
}

// The dump as a string, for the rare caller that needs it whole.
export function sqlText(sqlJson) {
  return JSON.parse(new TextDecoder().decode(joinBytes(sqlJson)))
}

// Reads the backup bundle's bytes as they arrive. The dump (the top-level
// `sql` member, more than half the bundle) is kept as the JSON string it
// came as: the command call carries it on unchanged, so it never becomes a
// string here (twice its size in the engine) only to be escaped and encoded
// back. Everything else is decoded and parsed as before, with `""` in the
// dump's place.
import { joinBytes } from './bytes.js'

const QUOTE = 34
const BACKSLASH = 92
const COLON = 58
const COMMA = 44
const OPEN_BRACE = 123
const CLOSE_BRACE = 125
const OPEN_BRACKET = 91
const CLOSE_BRACKET = 93
const SQL_KEY = [QUOTE, 115, 113, 108, QUOTE] // "sql"
const EMPTY_STRING = new Uint8Array([QUOTE, QUOTE])

export function createBundleReader() {
  // The rest's bytes, as views of the chunks, decoded once at the end: one
  // string, not pieces and their join.
  const pieces = []
  let depth = 0
  let inString = false
  let escaped = false
  // At the top level: the bytes of the member name being read, and whether
  // the value that follows is the dump's.
  let name = null
  let nameIsSql = false
  let afterColon = false
  let capturing = false
  let backslashes = 0 // how many backslashes end what was read of the dump
  let sqlParts = null
  let captured = []

  const text = (bytes) => {
    if (bytes.length) pieces.push(bytes)
  }

  function receive(chunk) {
    let from = 0 // start of the bytes not yet handed on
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
        captured.push(chunk.subarray(from, i + 1))
        sqlParts = captured
        captured = []
        capturing = false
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
            nameIsSql = name.length === SQL_KEY.length && name.every((x, k) => x === SQL_KEY[k])
            name = null
          }
        }
        continue
      }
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
        // A member name of the top-level object: after its `{` or a `,`.
        if (depth === 1 && !afterColon) name = [b]
      } else if (b === COLON && depth === 1) afterColon = true
      else if (b === OPEN_BRACE || b === OPEN_BRACKET) {
        depth++
        afterColon = false
      } else if (b === CLOSE_BRACE || b === CLOSE_BRACKET) depth--
      else if (b === COMMA && depth === 1) afterColon = false
      else if (b > 32) afterColon = false
    }
    if (capturing) captured.push(chunk.subarray(from))
    else text(chunk.subarray(from))
  }

  return {
    receive,
    // The rest as text, and the dump's JSON string bytes (null when the
    // bundle had none as a string, or was cut inside it).
    finish() {
      if (capturing) {
        // Cut off inside the dump: hand on what came, so the text is as
        // broken as the body was.
        for (const part of captured) text(part)
      }
      const rest = new TextDecoder().decode(joinBytes(pieces))
      pieces.length = 0
      return { text: rest, sqlJson: capturing ? null : sqlParts }
    },
  }
}

// The dump as a string, for the rare caller that needs it whole.
export function sqlText(sqlJson) {
  return JSON.parse(new TextDecoder().decode(joinBytes(sqlJson)))
}

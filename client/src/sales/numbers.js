// Form fields hold a number, the empty text, or a typed text that is no
// number; an empty field reads as 0 and such a text as NaN (the strict rule
// of forms/typedNumber.js).
import { readTypedText } from '../forms/typedNumber.js'

export function readNumber(value) {
  if (value === null || value === undefined) return Number.NaN
  if (typeof value === 'number') return value
  return readTypedText(value)
}

// The same, with not-a-number counting as 0.
export function readNumberOr0(value) {
  const n = readNumber(value)
  return Number.isNaN(n) ? 0 : n
}

export function isEmptyValue(value) {
  return value === '' || value === null || value === undefined
}

export function sameId(a, b) {
  if (isEmptyValue(a) || isEmptyValue(b)) return false
  return String(a) === String(b)
}

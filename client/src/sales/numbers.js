// Form inputs hold a number or the empty text; an empty field reads as 0
// and text that is no number reads as NaN (the standard conversion).
export function readNumber(value) {
  if (value === null || value === undefined) return Number.NaN
  if (typeof value === 'number') return value
  return Number(value)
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

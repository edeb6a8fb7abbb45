// Numbers as a clerk types them. A number input differs between engines
// (WebKit keeps "3o" on screen and reports an empty value, which would read
// as 0), so every number field is a text field read by this one rule: an
// optional minus, digits and at most one decimal point. Blanks around the
// number are ignored and full-width digits count as digits (a Chinese input
// method may give them); anything else — letters, "1,5", "1e3", "-", blanks
// inside — is no number.
const NUMBER_TEXT = /^-?(?:\d+\.?\d*|\.\d+)$/
const FULL_WIDTH = /[\uff10-\uff19\uff0e\uff0d]/g

export const INVALID_NUMBER_MESSAGE = '请输入有效数字'

function halfWidth(text) {
  return text.replace(FULL_WIDTH, (c) => String.fromCharCode(c.charCodeAt(0) - 0xfee0))
}

const blank = (text) => text.trim() === ''

// A typed text read as a number: blank gives 0, a text that is no number NaN.
export function readTypedText(text) {
  const s = halfWidth(String(text)).trim()
  if (s === '') return 0
  return NUMBER_TEXT.test(s) ? Number(s) : Number.NaN
}

// What a number field holds: the empty text while blank, a number once the
// text reads as one, else the text as typed (so the form can refuse it).
export function typedValue(text) {
  if (typeof text === 'number') return text
  const s = text === null || text === undefined ? '' : String(text)
  if (blank(s)) return ''
  const n = readTypedText(s)
  return Number.isNaN(n) ? s : n
}

// Whether a field's value is something typed that is no number.
export function isBadNumber(value) {
  if (typeof value === 'number') return Number.isNaN(value)
  if (typeof value !== 'string' || blank(value)) return false
  return Number.isNaN(readTypedText(value))
}

// The text a field shows for a value it holds.
export function numberText(value) {
  if (value === null || value === undefined) return ''
  return String(value)
}

const decimals = (step) => (String(step).split('.')[1] ?? '').length

// The value one step up (+1) or down (-1) from a typed text, kept within
// min and max as a number input would; null when the text is no number.
export function steppedValue(text, direction, { step = 1, min, max } = {}) {
  const n = readTypedText(text ?? '')
  if (Number.isNaN(n)) return null
  const size = Number(step) || 1
  let next = Number((n + direction * size).toFixed(decimals(size)))
  if (min !== undefined && min !== null && min !== '' && next < Number(min)) next = Number(min)
  if (max !== undefined && max !== null && max !== '' && next > Number(max)) next = Number(max)
  return next
}

import { describe, expect, it } from 'vitest'
import { isBadNumber, readTypedText, steppedValue, typedValue } from './typedNumber.js'

describe('reading a typed number', () => {
  it.each([
    // typed, held by the field, read as
    ['', '', 0],
    ['   ', '', 0],
    ['12', 12, 12],
    ['12.5', 12.5, 12.5],
    [' 12.5 ', 12.5, 12.5],
    ['0.50', 0.5, 0.5],
    ['1.', 1, 1],
    ['.5', 0.5, 0.5],
    ['-3', -3, -3],
    ['007', 7, 7],
    ['１２．５', 12.5, 12.5],
    ['3o', '3o', NaN],
    ['1o.2', '1o.2', NaN],
    ['1,5', '1,5', NaN],
    ['-', '-', NaN],
    ['.', '.', NaN],
    ['1e3', '1e3', NaN],
    ['0x10', '0x10', NaN],
    ['Infinity', 'Infinity', NaN],
    ['+5', '+5', NaN],
    ['1 000', '1 000', NaN],
    ['1.2.3', '1.2.3', NaN],
    ['¥5', '¥5', NaN],
  ])('%j is held as %j and reads as %s', (typed, held, read) => {
    expect(typedValue(typed)).toBe(held)
    expect(readTypedText(typed)).toBe(read)
    expect(isBadNumber(held)).toBe(Number.isNaN(read))
  })

  it('keeps a number and counts only typed texts and NaN as bad', () => {
    expect(typedValue(4.2)).toBe(4.2)
    expect([isBadNumber(''), isBadNumber(null), isBadNumber(undefined), isBadNumber(0), isBadNumber(NaN)]).toEqual([false, false, false, false, true])
  })
})

describe('stepping with the arrow keys', () => {
  it.each([
    ['1.2', 1, { step: 0.001 }, 1.201],
    ['0.3', 1, { step: 0.1 }, 0.4],
    ['', 1, { step: 1, min: 1, max: 100 }, 1],
    ['100', 1, { step: 1, min: 1, max: 100 }, 100],
    ['0.005', -1, { step: 0.01, min: 0 }, 0],
    ['3o', 1, { step: 1 }, null],
  ])('%j stepped %i with %o gives %s', (text, direction, bounds, next) => {
    expect(steppedValue(text, direction, bounds)).toBe(next)
  })
})

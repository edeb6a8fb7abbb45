import { describe, expect, it } from 'vitest'
import { visibleRange } from './windowedRows.js'

describe('the rows of a long list that are drawn', () => {
  it.each([
    // list at the top of an 800 px view: 10 rows of 80 px on screen, 4 more below
    [{ count: 300, height: 80, offset: 0, viewHeight: 800 }, { start: 0, end: 14 }],
    // scrolled 1600 px into the list: rows 20-29 on screen, 4 on each side
    [{ count: 300, height: 80, offset: -1600, viewHeight: 800 }, { start: 16, end: 34 }],
    // the list begins below the top of the view
    [{ count: 300, height: 80, offset: 400, viewHeight: 800 }, { start: 0, end: 14 }],
    // at the end of the list
    [{ count: 30, height: 80, offset: -2000, viewHeight: 800 }, { start: 16, end: 30 }],
    // a short list is drawn whole, an empty one not at all
    [{ count: 5, height: 80, offset: 0, viewHeight: 800 }, { start: 0, end: 5 }],
    [{ count: 0, height: 80, offset: 0, viewHeight: 800 }, { start: 0, end: 0 }],
    // a list scrolled past its end draws its last rows
    [{ count: 30, height: 80, offset: -99999, viewHeight: 800 }, { start: 16, end: 30 }],
  ])('%o draws %o', (input, expected) => {
    expect(visibleRange(input)).toEqual(expected)
  })
})

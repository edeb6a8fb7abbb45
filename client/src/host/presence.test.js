import { describe, it, expect } from 'vitest'
import { insideHost } from './presence.js'
import { detectHost } from '../boot/bootClient.js'

describe('inside the desktop host', () => {
  it.each([
    [{}, false],
    [null, false],
    [{ __QUILLORY_HOST_INTERNALS__: {} }, true],
    [{ __QUILLORY_HOST__: {} }, true],
    [{ __QUILLORY_HOST_INTERNALS__: {}, __QUILLORY_HOST__: {} }, true],
  ])('%o -> %s, the same for the boot module', (win, expected) => {
    expect(insideHost(win)).toBe(expected)
    expect(detectHost(win)).toBe(expected)
  })
})

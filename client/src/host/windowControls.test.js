import { describe, it, expect, vi } from 'vitest'
import { createWindowControls } from './windowControls.js'

describe('window controls', () => {
  it('do nothing outside the desktop host', async () => {
    const loadWindowModule = vi.fn()
    const controls = createWindowControls({ win: {}, loadWindowModule })
    await controls.close()
    await controls.minimize()
    await controls.toggleMaximize()
    expect(loadWindowModule).not.toHaveBeenCalled()
  })

  it('load the window module once and call the current window', async () => {
    const calls = []
    const current = { close: async () => calls.push('close'), minimize: async () => calls.push('minimize'), toggleMaximize: async () => calls.push('toggle') }
    const loadWindowModule = vi.fn(async () => ({ getCurrentWindow: () => current }))
    const controls = createWindowControls({ win: { __QUILLORY_HOST_INTERNALS__: {} }, loadWindowModule })
    await Promise.all([controls.minimize(), controls.toggleMaximize()])
    await controls.close()
    expect(loadWindowModule).toHaveBeenCalledTimes(1)
    expect(calls).toEqual(['minimize', 'toggle', 'close'])
  })

  it('pass a refusal of the host to the caller', async () => {
    const controls = createWindowControls({
      win: { __QUILLORY_HOST__: {} },
      loadWindowModule: async () => ({ getCurrentWindow: () => ({ close: async () => { throw new Error('not allowed') } }) }),
    })
    await expect(controls.close()).rejects.toThrow('not allowed')
  })
})

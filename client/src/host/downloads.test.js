import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { watchDownload } from './downloads.js'

const answer = (status, body) => new Response(body, { headers: { 'Quillory-Ipc-Status': status } })

describe('watching a download of the desktop host', () => {
  let callbacks, fetchMock
  const deliver = (payload) => [...callbacks.values()].forEach((fn) => fn({ event: 'quillory:download', id: 5, payload }))
  const commands = () => fetchMock.mock.calls.map(([url, init]) => [decodeURIComponent(url), JSON.parse(init.body)])

  beforeEach(() => {
    callbacks = new Map()
    let next = 1
    Object.defineProperty(window, '__QUILLORY_HOST_INTERNALS__', {
      value: {
        invokeKey: 'k'.repeat(20),
        ipcBase: 'ipc://localhost/',
        keyHeader: 'Quillory-Invoke-Key',
        statusHeader: 'Quillory-Ipc-Status',
        downloadEvent: 'quillory:download',
        transformCallback: (fn) => { callbacks.set(next, fn); return next++ },
        unregisterCallback: (id) => callbacks.delete(id),
      },
      configurable: true,
    })
    fetchMock = vi.fn(async (url) => answer('ok', url.includes('%7Clisten') ? '5' : 'null'))
    vi.stubGlobal('fetch', fetchMock)
    vi.useFakeTimers()
  })
  afterEach(() => {
    vi.useRealTimers()
    vi.unstubAllGlobals()
    delete window.__QUILLORY_HOST_INTERNALS__
  })

  it('answers the report for its own URL and stops listening', async () => {
    const { outcome } = await watchDownload('blob:a')
    deliver({ url: 'blob:other', ok: false, error: 'not mine' })
    const saved = { url: 'blob:a', ok: true, path: '/h/下载/x (1).xlsx', folder: '/h/下载', folderName: '下载', fileName: 'x (1).xlsx' }
    deliver(saved)
    await expect(outcome).resolves.toEqual(saved)
    await vi.waitFor(() => expect(commands()).toHaveLength(2))
    expect(commands()).toEqual([
      ['ipc://localhost/plugin:event|listen', { event: 'quillory:download', target: { kind: 'Any' }, handler: 1 }],
      ['ipc://localhost/plugin:event|unlisten', { event: 'quillory:download', eventId: 5 }],
    ])
    expect(callbacks.size).toBe(0)
  })

  it('says in Chinese why the file was not saved, or that the host never answered', async () => {
    const refused = await watchDownload('blob:b')
    deliver({ url: 'blob:b', ok: false, error: 'Not a directory (os error 20)' })
    await expect(refused.outcome).rejects.toThrow('文件未能保存到下载文件夹：Not a directory (os error 20)')

    const silent = await watchDownload('blob:c')
    const settled = expect(silent.outcome).rejects.toThrow('文件未能保存到下载文件夹：下载没有完成')
    vi.advanceTimersByTime(60000)
    await settled
    expect(callbacks.size).toBe(0)
  })

  it('leaves the download unwatched when the host refuses the listener', async () => {
    fetchMock.mockImplementation(async () => answer('error', '"Command plugin:event|listen not allowed by ACL"'))
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    expect(await watchDownload('blob:d')).toBe(null)
    expect(callbacks.size).toBe(0)
  })
})

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { invoke } from './core.js'
import { getCurrentWindow } from './window.js'

function answer(status, body) {
  return new Response(body, { headers: { 'Quillory-Ipc-Status': status } })
}

describe('host bridge', () => {
  let fetchMock
  beforeEach(() => {
    Object.defineProperty(window, '__QUILLORY_HOST_INTERNALS__', {
      value: {
        invokeKey: 'k'.repeat(20),
        ipcBase: 'ipc://localhost/',
        windowLabel: 'main',
        keyHeader: 'Quillory-Invoke-Key',
        statusHeader: 'Quillory-Ipc-Status',
      },
      configurable: true,
    })
    fetchMock = vi.fn()
    vi.stubGlobal('fetch', fetchMock)
  })
  afterEach(() => {
    vi.unstubAllGlobals()
    delete window.__QUILLORY_HOST_INTERNALS__
  })

  it('posts the JSON arguments with the key and turns byte arrays into numbers', async () => {
    fetchMock.mockResolvedValue(answer('ok', '"/home/u/Documents/Quillory/backups"'))
    const value = await invoke('save_backup_bundle', {
      excelBytes: new Uint8Array([80, 75, 255]),
      raw: new Uint8Array([1, 2]).buffer,
      sql: '-- QUILLORY_SQL_BACKUP\n',
      retention: 5,
    })
    expect(value).toBe('/home/u/Documents/Quillory/backups')
    const [url, init] = fetchMock.mock.calls[0]
    expect(url).toBe('ipc://localhost/save_backup_bundle')
    expect(init.method).toBe('POST')
    expect(init.headers['Quillory-Invoke-Key']).toBe('k'.repeat(20))
    expect(init.headers['Content-Type']).toBe('application/json')
    expect(JSON.parse(init.body)).toEqual({
      excelBytes: [80, 75, 255],
      raw: [1, 2],
      sql: '-- QUILLORY_SQL_BACKUP\n',
      retention: 5,
    })
  })

  it('rejects with the error value and encodes the command name', async () => {
    fetchMock.mockResolvedValue(answer('error', '"Command plugin:window|set_size not allowed by ACL"'))
    await expect(invoke('plugin:window|set_size')).rejects.toBe('Command plugin:window|set_size not allowed by ACL')
    expect(fetchMock.mock.calls[0][0]).toBe('ipc://localhost/plugin%3Awindow%7Cset_size')
    expect(fetchMock.mock.calls[0][1].body).toBe('{}')
  })

  it('lets the current window call the window functions with its label', async () => {
    fetchMock.mockImplementation(async () => answer('ok', 'true'))
    const win = getCurrentWindow()
    expect(await win.isMaximized()).toBe(true)
    await win.close()
    await win.minimize()
    await win.toggleMaximize()
    await win.startDragging()
    const commands = fetchMock.mock.calls.map(([url]) => decodeURIComponent(url.slice('ipc://localhost/'.length)))
    expect(commands).toEqual([
      'plugin:window|is_maximized',
      'plugin:window|close',
      'plugin:window|minimize',
      'plugin:window|toggle_maximize',
      'plugin:window|start_dragging',
    ])
    expect(JSON.parse(fetchMock.mock.calls[0][1].body)).toEqual({ label: 'main' })
  })

  it('refuses outside the host', async () => {
    delete window.__QUILLORY_HOST_INTERNALS__
    await expect(invoke('save_backup_bundle', {})).rejects.toThrow('not running inside the desktop host')
    expect(fetchMock).not.toHaveBeenCalled()
  })
})

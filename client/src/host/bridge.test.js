import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { invoke, invokeJson } from './core.js'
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

  describe('a call larger than one part', () => {
    const PART = 4
    beforeEach(() => {
      Object.assign(window.__QUILLORY_HOST_INTERNALS__, { partHeader: 'Quillory-Call-Part', partStatus: 'part', partBytes: PART })
    })
    const text = (body) => (typeof body === 'string' ? body : new TextDecoder().decode(body))
    const sent = () => fetchMock.mock.calls.map(([url, init]) => [url, init.headers['Quillory-Call-Part'], text(init.body)])

    it('goes in parts, one after the other, and resolves with the last answer', async () => {
      fetchMock.mockResolvedValueOnce(answer('part', 'null')).mockResolvedValueOnce(answer('part', 'null'))
        .mockResolvedValueOnce(answer('ok', '"/backups"'))
      const body = new TextEncoder().encode('{"a":[1,2]}')
      expect(await invokeJson('save_backup_bundle', body)).toBe('/backups')
      const calls = sent()
      const id = calls[0][1].split(' ')[0]
      expect(id).toMatch(/^[0-9a-f]{24}$/)
      expect(calls).toEqual([
        ['ipc://localhost/save_backup_bundle', `${id} 0 3`, '{"a"'],
        ['ipc://localhost/save_backup_bundle', `${id} 1 3`, ':[1,'],
        ['ipc://localhost/save_backup_bundle', `${id} 2 3`, '2]}'],
      ])
      expect(fetchMock.mock.calls[0][1].headers['Quillory-Invoke-Key']).toBe('k'.repeat(20))
    })

    it('stops at a refused part and rejects with its value', async () => {
      fetchMock.mockResolvedValueOnce(answer('error', '"invalid call part: too many calls in parts at once"'))
      await expect(invokeJson('save_backup_bundle', new Uint8Array(9))).rejects.toBe('invalid call part: too many calls in parts at once')
      expect(fetchMock).toHaveBeenCalledTimes(1)
    })

    it('sends a body of one part, and any text, as one request', async () => {
      fetchMock.mockImplementation(async () => answer('ok', 'true'))
      await invokeJson('x', new Uint8Array(PART))
      await invoke('y', { label: 'a long label' })
      expect(sent().map(([, part]) => part)).toEqual([undefined, undefined])
    })
  })

  it('refuses outside the host', async () => {
    delete window.__QUILLORY_HOST_INTERNALS__
    await expect(invoke('save_backup_bundle', {})).rejects.toThrow('not running inside the desktop host')
    expect(fetchMock).not.toHaveBeenCalled()
  })
})

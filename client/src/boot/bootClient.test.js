import { describe, it, expect, beforeEach, vi } from 'vitest'
import { bootClient, detectHost, loadEmbeddedClient } from './bootClient.js'

const HOST = 'https://ledger.example.com:8443'
const BASE = `${HOST}/client/`
const EMBEDDED = { module: '/assets/local-main-abc.js', styleSheet: '/assets/local-main-abc.css' }
const NOW = 1700000000123

function answer(status, body) {
  return { ok: status >= 200 && status < 300, status, text: async () => body }
}

// Boots with a fake page: the embedded style sheet "loads" as soon as its
// link is added unless styleFails is set.
async function boot({ inHost = true, manifest, status = 200, importFails = () => false, styleFails = false } = {}) {
  const fetch = vi.fn(async () => answer(status, typeof manifest === 'string' ? manifest : JSON.stringify(manifest)))
  const imported = []
  const importModule = vi.fn(async (url) => {
    imported.push(url)
    if (importFails(url)) throw new Error(`cannot import ${url}`)
  })
  const observer = new MutationObserver((records) => {
    for (const r of records) for (const node of r.addedNodes) {
      if (node.getAttribute?.('href') === EMBEDDED.styleSheet) {
        queueMicrotask(() => node.dispatchEvent(new Event(styleFails ? 'error' : 'load')))
      }
    }
  })
  observer.observe(document.head, { childList: true })
  const win = inHost ? { __QUILLORY_HOST_INTERNALS__: { invokeKey: 'k' } } : {}
  await bootClient({ window: win, document, fetch, importModule, now: () => NOW, updateHost: HOST, embedded: EMBEDDED })
  await new Promise((r) => setTimeout(r, 0))
  observer.disconnect()
  const links = [...document.head.querySelectorAll('link')].map((l) => `${l.getAttribute('rel')} ${l.getAttribute('href')}`)
  return { fetch, imported, links }
}

const embeddedLinks = [`stylesheet ${EMBEDDED.styleSheet}`, `modulepreload ${EMBEDDED.module}`]

beforeEach(() => { document.head.innerHTML = '' })

describe('detectHost', () => {
  it.each([
    [{}, false],
    [{ __QUILLORY_HOST_INTERNALS__: {} }, true],
    [{ __QUILLORY_HOST__: {} }, true],
  ])('%o -> %s', (win, expected) => expect(detectHost(win)).toBe(expected))
})

describe('boot', () => {
  it('asks for no manifest in a plain browser and loads the embedded client', async () => {
    const r = await boot({ inHost: false, manifest: { enabled: true, entry: 'main.js', css: 'main.css', version: 7 } })
    expect(r.fetch).not.toHaveBeenCalled()
    expect(r.imported).toEqual([EMBEDDED.module])
    expect(r.links).toEqual(embeddedLinks)
  })

  it('asks for the manifest afresh on every boot, uncached', async () => {
    const a = await boot({ status: 404 })
    document.head.innerHTML = ''
    const b = await boot({ status: 404 })
    for (const r of [a, b]) {
      expect(r.fetch).toHaveBeenCalledWith(`${HOST}/client/manifest.json?t=${NOW}`, { cache: 'no-store' })
    }
  })

  it.each([
    ['a failure status', { status: 500, manifest: { enabled: true, entry: 'main.js', css: 'main.css' } }],
    ['a body that is not JSON', { manifest: '<html>nope</html>' }],
    ['enabled false', { manifest: { enabled: false, entry: 'main.js', css: 'main.css' } }],
    ['enabled 0', { manifest: { enabled: 0, entry: 'main.js', css: 'main.css' } }],
    ['enabled missing', { manifest: { entry: 'main.js', css: 'main.css' } }],
    ['an empty entry', { manifest: { enabled: true, entry: '', css: 'main.css' } }],
    ['an empty css', { manifest: { enabled: true, entry: 'main.js', css: '' } }],
    ['a null manifest', { manifest: null }],
    ['an entry on another origin', { manifest: { enabled: true, entry: 'https://evil.example/client/app.js', css: 'main.css' } }],
    ['an entry over plain http', { manifest: { enabled: true, entry: 'http://ledger.example.com:8443/client/app.js', css: 'main.css' } }],
    ['an absolute path outside /client/', { manifest: { enabled: true, entry: '/other/app.js', css: 'main.css' } }],
    ['a relative path that climbs out', { manifest: { enabled: true, entry: '../app.js', css: 'main.css' } }],
    ['a css that climbs out', { manifest: { enabled: true, entry: 'main.js', css: '../x/main.css' } }],
    ['a css on another origin', { manifest: { enabled: true, entry: 'main.js', css: 'https://cdn.example/client/main.css' } }],
  ])('%s loads the embedded client and adds no remote link', async (_name, opts) => {
    const r = await boot(opts)
    expect(r.imported).toEqual([EMBEDDED.module])
    expect(r.links).toEqual(embeddedLinks)
  })

  it.each([
    [7, '7'],
    ['2024 06 01', '2024%2006%2001'],
    [undefined, String(NOW)],
    ['', String(NOW)],
    [0, String(NOW)],
  ])('version %o puts v=%s on both remote files', async (version, v) => {
    const r = await boot({ manifest: { enabled: true, entry: 'main.js', css: 'main.css', version } })
    expect(r.links).toEqual([`stylesheet ${BASE}main.css?v=${v}`])
    expect(r.imported).toEqual([`${BASE}main.js?v=${v}`])
  })

  it('takes absolute URLs under /client/ and removes dot segments', async () => {
    const r = await boot({ manifest: { enabled: true, entry: `${HOST}/client/v2/app.js`, css: './v2/../v2/app.css', version: 3 } })
    expect(r.links).toEqual([`stylesheet ${BASE}v2/app.css?v=3`])
    expect(r.imported).toEqual([`${BASE}v2/app.js?v=3`])
  })

  it('keeps the remote style sheet link when the remote import fails, then loads the embedded client', async () => {
    const r = await boot({
      manifest: { enabled: true, entry: 'main.js', css: 'main.css', version: 7 },
      importFails: (url) => url.startsWith(BASE),
    })
    expect(r.imported).toEqual([`${BASE}main.js?v=7`, EMBEDDED.module])
    expect(r.links).toEqual([`stylesheet ${BASE}main.css?v=7`, ...embeddedLinks])
  })

  it('imports the main module on the second try when the style sheet fails to load', async () => {
    const r = await boot({ inHost: false, styleFails: true })
    expect(r.imported).toEqual([EMBEDDED.module])
    expect(r.links).toEqual(embeddedLinks)
  })

  it('tries the embedded main module twice and then gives up', async () => {
    const importModule = vi.fn(async () => { throw new Error('gone') })
    const observer = new MutationObserver(() => {
      document.head.querySelector('link[rel=stylesheet]')?.dispatchEvent(new Event('load'))
    })
    observer.observe(document.head, { childList: true })
    await expect(bootClient({ window: {}, document, importModule, embedded: EMBEDDED })).rejects.toThrow('gone')
    observer.disconnect()
    expect(importModule).toHaveBeenCalledTimes(2)
  })
})

describe('loadEmbeddedClient', () => {
  it('adds its links once over repeated calls', async () => {
    const importModule = vi.fn(async () => {})
    const first = loadEmbeddedClient({ document, importModule, embedded: EMBEDDED })
    document.head.querySelector('link[rel=stylesheet]').dispatchEvent(new Event('load'))
    await first
    await loadEmbeddedClient({ document, importModule, embedded: EMBEDDED })
    expect(document.head.querySelectorAll('link')).toHaveLength(2)
    expect(document.head.querySelector('link[rel=modulepreload]').hasAttribute('crossorigin')).toBe(true)
    expect(importModule).toHaveBeenCalledTimes(2)
  })
})

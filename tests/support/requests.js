// What the page sends: the write requests (anything but GET, HEAD and
// OPTIONS) its code makes with fetch, recorded in the page from the call on,
// so that a test can say that nothing was sent. The same in every engine.
export function recordWrites(page) {
  return page.evaluate(() => {
    if (window.__quilloryWrites) return
    const writes = []
    Object.defineProperty(window, '__quilloryWrites', { value: writes })
    const send = window.fetch
    window.fetch = function (input, init) {
      const method = String(init?.method ?? input?.method ?? 'GET').toUpperCase()
      if (!['GET', 'HEAD', 'OPTIONS'].includes(method)) writes.push([method, String(input?.url ?? input)])
      return send.apply(this, arguments)
    }
  })
}

// The writes to `origin` recorded since the last call, e.g. ['PUT /api/settings'].
export async function writesSent(page, origin) {
  const writes = await page.evaluate(() => window.__quilloryWrites.splice(0))
  return writes.filter(([, url]) => url.startsWith(`${origin}/`)).map(([method, url]) => `${method} ${new URL(url).pathname}`)
}

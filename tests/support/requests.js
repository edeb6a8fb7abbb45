// What the page sends: the write requests (anything but GET, HEAD and
// OPTIONS) its code makes with fetch, and the downloads it asks for,
// recorded in the page from the call on, so that a test can say what was
// sent, or that nothing was. The same in every engine.
export function recordWrites(page) {
  return page.evaluate(() => {
    if (window.__quilloryWrites) return
    const writes = []
    const downloads = []
    Object.defineProperty(window, '__quilloryWrites', { value: writes })
    Object.defineProperty(window, '__quilloryDownloads', { value: downloads })
    const send = window.fetch
    window.fetch = function (input, init) {
      const method = String(init?.method ?? input?.method ?? 'GET').toUpperCase()
      const url = String(input?.url ?? input)
      const answer = send.apply(this, arguments)
      if (!['GET', 'HEAD', 'OPTIONS'].includes(method)) {
        writes.push([method, url, typeof init?.body === 'string' ? init.body : null])
      } else if (url.includes('/api/export/')) {
        // What the service answered: its status and the file it names.
        answer.then((a) => downloads.push([url, a.status, a.headers.get('Content-Disposition')]), () => downloads.push([url, 0, null]))
      }
      return answer
    }
  })
}

const takeWrites = async (page, origin) =>
  (await page.evaluate(() => window.__quilloryWrites.splice(0)))
    .filter(([, url]) => url.startsWith(`${origin}/`))
    .map(([method, url, body]) => ({ write: `${method} ${new URL(url).pathname}`, body }))

// The writes to `origin` recorded since the last call, e.g. ['PUT /api/settings'].
export async function writesSent(page, origin) {
  return (await takeWrites(page, origin)).map(({ write }) => write)
}

// The same, each with its JSON body: [{ write: 'POST /api/orders', body }].
export async function writesWithBodies(page, origin) {
  return (await takeWrites(page, origin)).map(({ write, body }) => ({ write, body: body === null ? null : JSON.parse(body) }))
}

// The exports asked of `origin` since the last call, as the service
// answered them: [{ request: '/api/export/excel?scope=all', status, disposition }].
export async function exportsAnswered(page, origin) {
  return (await page.evaluate(() => window.__quilloryDownloads.splice(0)))
    .filter(([url]) => url.startsWith(`${origin}/`))
    .map(([url, status, disposition]) => {
      const { pathname, search } = new URL(url)
      return { request: pathname + search, status, disposition }
    })
}

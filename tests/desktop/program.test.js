// The real program in a real window: frame, sizes, the embedded client and
// its update-host check, and the ways it ends.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import http from 'node:http'
import {
  startProgram, freshHome, waitForWindow, geometry, prop, screenshot, x, until, sleep, ledgerOrigin,
} from '../support/desktop.js'

const origin = new URL(ledgerOrigin())
const requests = []
let manifest = { enabled: true, entry: 'main.js', css: 'main.css', version: 7 }

// Stands in for the update host on the build's ledger origin.
const server = http.createServer((req, res) => {
  requests.push({ method: req.method, url: req.url, headers: req.headers })
  res.setHeader('Access-Control-Allow-Origin', req.headers.origin || '*')
  res.setHeader('Access-Control-Allow-Headers', 'Authorization, Content-Type')
  if (req.method === 'OPTIONS') return res.end()
  if (req.url.startsWith('/client/manifest.json')) {
    res.setHeader('Content-Type', 'application/json')
    return res.end(JSON.stringify(manifest))
  }
  res.statusCode = 404
  res.setHeader('Content-Type', 'application/json')
  res.end(JSON.stringify({ error: 'not here' }))
})

before(() => new Promise((res) => server.listen(Number(origin.port), origin.hostname, res)))
after(() => new Promise((res) => server.close(res)))

test('the window, the embedded client and a normal close', async () => {
  requests.length = 0
  const app = startProgram('quillory', { env: freshHome().env })
  try {
    const id = await waitForWindow(app.child.pid)

    const g = geometry(id)
    assert.equal(g.width, 1440)
    assert.equal(g.height, 920)
    // No native frame: decorations off in the Motif hints, no frame extents.
    assert.match(prop(id, '_MOTIF_WM_HINTS'), /= 0x2, 0x0,/)
    assert.match(prop(id, 'WM_NORMAL_HINTS'), /minimum size: 1120 by 720/)
    assert.doesNotMatch(prop(id, 'WM_NORMAL_HINTS'), /maximum size/)

    // The boot module ran inside the host and asked the update host afresh.
    const ask = await until(() => requests.find((r) => r.url.startsWith('/client/manifest.json')), 15000, 'the manifest request')
    assert.match(ask.url, /^\/client\/manifest\.json\?t=\d{13}$/)
    assert.equal(ask.headers.authorization, undefined)
    // A remote client named over plain http is never loaded.
    await sleep(1500)
    assert.equal(requests.filter((r) => /\/client\/main\.(js|css)/.test(r.url)).length, 0)

    // The window cannot be made smaller than its minimum.
    x('xdotool', 'windowsize', id, '600', '400')
    await sleep(500)
    const small = geometry(id)
    assert.ok(small.width >= 1120 && small.height >= 720, `shrunk to ${small.width}x${small.height}`)

    screenshot(id, 'desktop-main.png')
    x('wmctrl', '-i', '-c', id)
    const { code } = await app.exited
    assert.equal(code, 0, app.stderr())
  } finally {
    app.child.kill('SIGKILL')
  }
})

test('the quit message ends the program with 0', async () => {
  const app = startProgram('quillory', { env: freshHome().env })
  try {
    await waitForWindow(app.child.pid)
    app.child.kill('SIGTERM')
    const { code } = await app.exited
    assert.equal(code, 0, app.stderr())
  } finally {
    app.child.kill('SIGKILL')
  }
})

test('a quit message during start-up ends the program with 0', async () => {
  // The program catches SIGTERM from its first step on, before any window
  // exists: stopped the moment it does, it has none.
  const catches = (pid) => {
    try {
      const mask = /^SigCgt:\s*([0-9a-f]+)$/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]
      return ((BigInt('0x' + mask) >> 14n) & 1n) === 1n
    } catch {
      return false
    }
  }
  const app = startProgram('quillory', { env: freshHome().env })
  try {
    const end = Date.now() + 15000
    while (!catches(app.child.pid) && Date.now() < end) { /* poll without yielding, to stop it at once */ }
    app.child.kill('SIGSTOP')
    assert.ok(catches(app.child.pid), 'the program never caught SIGTERM')
    let windows = []
    try {
      windows = x('xdotool', 'search', '--pid', String(app.child.pid)).split('\n').filter(Boolean)
    } catch { /* xdotool fails when it finds none */ }
    app.child.kill('SIGTERM')
    app.child.kill('SIGCONT')
    const { code } = await app.exited
    assert.deepEqual(windows, [], 'the quit message is caught only once a window exists')
    assert.equal(code, 0, app.stderr())
  } finally {
    app.child.kill('SIGKILL')
  }
})

test('a second load asks for the manifest again; a failing manifest still shows the client', async () => {
  requests.length = 0
  manifest = null // answered as JSON null: no remote client
  const home = freshHome()
  for (let run = 0; run < 2; run++) {
    const app = startProgram('quillory', { env: home.env })
    try {
      await waitForWindow(app.child.pid)
      await until(() => requests.filter((r) => r.url.startsWith('/client/manifest.json')).length > run, 15000, 'manifest')
      app.child.kill('SIGTERM')
      await app.exited
    } finally {
      app.child.kill('SIGKILL')
    }
  }
  const asks = requests.filter((r) => r.url.startsWith('/client/manifest.json')).map((r) => r.url)
  assert.equal(asks.length, 2)
  assert.notEqual(asks[0], asks[1])
})

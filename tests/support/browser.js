// Shared helpers for the browser end-to-end tests: the built client served
// from dist/ as in a plain browser, the stand-in ledger service on a fresh
// data folder, and headless Chromium driven by playwright-core.
import { createServer } from 'node:http'
import { createServer as createNetServer } from 'node:net'
import { spawn } from 'node:child_process'
import { mkdtemp, readFile, rm, stat, mkdir } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { createRequire } from 'node:module'

export const ROOT = process.env.QUILLORY_ROOT || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..')
// playwright-core is a dev dependency of the client.
const { chromium } = createRequire(path.join(ROOT, 'client/package.json'))('playwright-core')
export const BUILD = process.env.QUILLORY_BUILD || path.join(ROOT, 'build')
const LEDGER_BIN = process.env.QUILLORY_TEST_LEDGER_BIN || path.join(BUILD, 'quillory-ledger')
// Overrides for ad-hoc runs beside the full test run: a client built for
// another ledger port, served from elsewhere.
export const DIST = process.env.QUILLORY_TEST_DIST || path.join(ROOT, 'dist')
export const LEDGER_HOST = '127.0.0.1'
export const LEDGER_PORT = Number(process.env.QUILLORY_TEST_LEDGER_PORT || 8787)
export const LEDGER_ORIGIN = `http://${LEDGER_HOST}:${LEDGER_PORT}`

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
}

// Serves dist/ on a free loopback port; unknown paths answer index.html.
// `requests` lists every path asked for.
export async function serveDist({ root = DIST, port = 0 } = {}) {
  const requests = []
  const server = createServer(async (req, res) => {
    const urlPath = decodeURIComponent(new URL(req.url, 'http://x').pathname)
    requests.push(urlPath)
    let file = path.join(root, path.normalize(urlPath).replace(/^(\.\.[/\\])+/, ''))
    try {
      if (!file.startsWith(root) || !(await stat(file)).isFile()) throw new Error('not a file')
    } catch {
      file = path.join(root, 'index.html')
    }
    try {
      const body = await readFile(file)
      res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' })
      res.end(body)
    } catch (err) {
      res.writeHead(500)
      res.end(String(err))
    }
  })
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve))
  const origin = `http://127.0.0.1:${server.address().port}`
  return { origin, requests, close: () => new Promise((resolve) => server.close(resolve)) }
}

function freeLoopbackPort() {
  return new Promise((resolve, reject) => {
    const server = createNetServer()
    server.on('error', reject)
    server.listen(0, LEDGER_HOST, () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })
}

async function waitForLedger(origin, child, deadline) {
  let lastError
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`ledger service exited with ${child.exitCode}`)
    try {
      const answer = await fetch(`${origin}/api/auth/status`)
      if (answer.ok) return
      lastError = new Error(`status ${answer.status}`)
    } catch (err) {
      lastError = err
    }
    await new Promise((r) => setTimeout(r, 100))
  }
  throw new Error(`ledger service did not come up: ${lastError?.message}`)
}

// Starts build/quillory-ledger on a fresh temp data folder (or on `dataDir`,
// which it then owns), allowing the given page origins; port 0 takes a free
// one. `api(path, options)` sends a JSON request to it.
export async function startLedger({ allowOrigins = [], host = LEDGER_HOST, port = LEDGER_PORT, extraArgs = [], dataDir: given } = {}) {
  const dataDir = given ?? await mkdtemp(path.join(tmpdir(), 'quillory-ledger-'))
  if (port === 0) port = await freeLoopbackPort()
  const args = ['--listen', `${host}:${port}`, '--data-dir', dataDir, ...extraArgs]
  for (const origin of allowOrigins) args.push('--allow-origin', origin)
  const child = spawn(LEDGER_BIN, args, { stdio: ['ignore', 'pipe', 'pipe'] })
  let output = ''
  child.stdout.on('data', (d) => { output += d })
  child.stderr.on('data', (d) => { output += d })
  const origin = `http://${host}:${port}`
  try {
    await waitForLedger(origin, child, Date.now() + 15000)
  } catch (err) {
    child.kill('SIGKILL')
    await rm(dataDir, { recursive: true, force: true })
    throw new Error(`${err.message}\n${output}`)
  }
  async function api(apiPath, { method = 'GET', body, token } = {}) {
    const headers = {}
    if (body !== undefined) headers['Content-Type'] = 'application/json'
    if (token) headers.Authorization = `Bearer ${token}`
    const answer = await fetch(`${origin}${apiPath}`, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) })
    const text = await answer.text()
    let json = {}
    try { json = JSON.parse(text) } catch { /* not JSON */ }
    return { status: answer.status, body: json }
  }
  // `keep` leaves the data folder (stopped cleanly) for the caller.
  async function stop({ keep = false } = {}) {
    if (child.exitCode === null) {
      const exited = new Promise((resolve) => child.once('exit', resolve))
      child.kill('SIGTERM')
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000)
      await exited
      clearTimeout(timer)
    }
    if (!keep) await rm(dataDir, { recursive: true, force: true })
  }
  return { origin, dataDir, pid: child.pid, api, stop, output: () => output }
}

export const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
]

// A persistent Chromium context on a temp profile. `close()` also removes it.
export async function launchBrowser({ viewport = { width: 1440, height: 920 }, ...options } = {}) {
  const profile = await mkdtemp(path.join(tmpdir(), 'quillory-chromium-'))
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    viewport,
    locale: 'zh-CN',
    ...options,
  })
  return {
    context,
    async close() {
      await context.close()
      await rm(profile, { recursive: true, force: true })
    },
  }
}

// Opens a page that records its console errors, page errors and requests.
export async function openPage(context, url) {
  const page = context.pages()[0] && context.pages()[0].url() === 'about:blank' ? context.pages()[0] : await context.newPage()
  const errors = []
  const requests = []
  page.on('console', (msg) => { if (msg.type() === 'error') errors.push(msg.text()) })
  page.on('pageerror', (err) => errors.push(String(err)))
  page.on('request', (req) => requests.push(req.url()))
  if (url) await page.goto(url)
  return { page, errors, requests }
}

// Screenshots kept as CI artefacts under build/.
export async function keepScreenshot(page, name) {
  const dir = path.join(BUILD, 'test-artifacts')
  await mkdir(dir, { recursive: true })
  const file = path.join(dir, page.engine ? `${page.engine}-${name}` : name)
  await page.screenshot({ path: file })
  return file
}

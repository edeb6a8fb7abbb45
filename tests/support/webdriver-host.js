// Drives build/quillory-testhost through WebKitWebDriver: the driver starts
// the program (with the driver's environment) and runs scripts in its page.
import { spawn } from 'node:child_process'
import { createServer } from 'node:net'
import { join } from 'node:path'
import { buildDir, sleep } from './desktop.js'

const DRIVER = '/usr/bin/WebKitWebDriver'

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer()
    server.unref()
    server.on('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })
}

// A command the driver never answers fails instead of holding the run.
const COMMAND_MS = 120000
// QUILLORY_TEST_TRACE=1 prints every command with its time.
const trace = process.env.QUILLORY_TEST_TRACE === '1'

async function request(base, method, path, body) {
  const started = Date.now()
  const response = await fetch(base + path, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(COMMAND_MS),
  })
  const json = await response.json()
  if (trace) console.error(`[webdriver] ${Date.now() - started} ms ${method} ${path.replace(/^\/session\/[^/]+/, '')} ${response.status}`)
  if (!response.ok) {
    const error = new Error(`${method} ${path}: ${json.value?.error} ${json.value?.message ?? ''}`)
    error.code = json.value?.error
    throw error
  }
  return json.value
}

// Starts the driver and a session of the test host (a program of build/, or
// one given by its absolute path); env is the program's.
export async function startHost({ env, program = 'quillory-testhost' }) {
  const port = await freePort()
  // In a process group of its own, with the program it starts.
  const driver = spawn(DRIVER, [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true })
  let stderr = ''
  driver.stderr.on('data', (d) => { stderr += d })
  driver.stdout.on('data', () => {})
  const exited = new Promise((resolve) => driver.on('exit', resolve))
  // Ends the driver and the program it started (its group), given a few
  // seconds to close on their own.
  const end = async () => {
    const group = (signal) => { try { process.kill(-driver.pid, signal); return true } catch { return false } }
    group('SIGTERM')
    for (let i = 0; i < 30 && group(0); i++) await sleep(100)
    group('SIGKILL')
    await exited
  }
  const base = `http://127.0.0.1:${port}`
  let session
  try {
    for (let i = 0; ; i++) {
      try {
        if ((await request(base, 'GET', '/status')).ready) break
      } catch (error) {
        if (i > 100) throw error
      }
      await sleep(100)
    }
    session = await request(base, 'POST', '/session', {
      capabilities: {
        alwaysMatch: {
          browserName: 'quillory',
          'webkitgtk:browserOptions': { binary: program.startsWith('/') ? program : join(buildDir, program), args: [] },
        },
      },
    })
  } catch (error) {
    // A driver left running would keep the test file from ever ending.
    await end()
    error.message += `\n${stderr}`
    throw error
  }
  const at = `/session/${session.sessionId}`
  const host = {
    // The driver's process: the program and its engine's processes are below it.
    driverPid: driver.pid,
    stderr: () => stderr,
    // A WebDriver command of this session, e.g. ('POST', '/element/…/click', {}).
    command: (method, subpath, body) => request(base, method, at + subpath, body),
    // Runs an async function body in the page; `done` is its callback.
    run: (script, ...args) =>
      request(base, 'POST', `${at}/execute/async`, {
        script: `const done = arguments[arguments.length - 1]; (async () => { ${script} })().then(done, (e) => done({ thrown: String(e) }))`,
        args,
      }),
    eval: (script, ...args) => request(base, 'POST', `${at}/execute/sync`, { script, args }),
    navigate: (url) => request(base, 'POST', `${at}/url`, { url }),
    url: () => request(base, 'GET', `${at}/url`),
    async stop() {
      try {
        await request(base, 'DELETE', at)
      } catch { /* the window may be gone already */ }
      await end()
    },
  }
  return host
}

// Drives build/quillory-testhost (the program with automation compiled in)
// through WebKitWebDriver: the driver starts the program with the given
// environment, and scripts run in its page.
import { spawn } from 'node:child_process'
import { createServer } from 'node:net'
import { join } from 'node:path'
import { buildDir, freshHome } from './desktop.mjs'

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer()
    srv.once('error', reject)
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address()
      srv.close(() => resolve(port))
    })
  })
}

async function call(base, method, path, body) {
  const answer = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  const json = await answer.json().catch(() => ({}))
  if (!answer.ok) {
    const v = json.value || {}
    throw new Error(`WebDriver ${method} ${path}: ${v.error || answer.status} ${v.message || ''}`)
  }
  return json.value
}

// Starts the driver and a session of the program. `env` is the program's
// environment (a fresh HOME by default). Returns helpers and `close()`.
export async function startTesthost({ env = freshHome().env, args = [], binary = join(buildDir, 'quillory-testhost') } = {}) {
  const port = await freePort()
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  let log = ''
  driver.stdout.on('data', (d) => { log += d })
  driver.stderr.on('data', (d) => { log += d })
  const base = `http://127.0.0.1:${port}`
  const end = Date.now() + 10000
  for (;;) {
    try {
      await call(base, 'GET', '/status')
      break
    } catch (err) {
      if (Date.now() > end || driver.exitCode !== null) {
        driver.kill('SIGKILL')
        throw new Error(`WebKitWebDriver did not start: ${err.message}\n${log}`)
      }
      await sleep(100)
    }
  }
  let session
  try {
    session = await call(base, 'POST', '/session', {
      capabilities: {
        alwaysMatch: {
          browserName: 'quillory',
          'webkitgtk:browserOptions': { binary, args },
        },
      },
    })
  } catch (err) {
    driver.kill('SIGKILL')
    throw new Error(`${err.message}\n${log}`)
  }
  const sid = `/session/${session.sessionId}`

  const host = {
    log: () => log,
    // Runs `fn` (a function or its source) in the page with the given arguments.
    run: (fn, ...fnArgs) =>
      call(base, 'POST', `${sid}/execute/sync`, { script: `return (${fn}).apply(null, arguments)`, args: fnArgs }),
    // Same, for a function that returns a promise.
    runAsync: (fn, ...fnArgs) =>
      call(base, 'POST', `${sid}/execute/async`, {
        script: `const done = arguments[arguments.length - 1];
          Promise.resolve((${fn}).apply(null, Array.prototype.slice.call(arguments, 0, -1)))
            .then((v) => done({ ok: v }), (e) => done({ error: String(e && e.message || e) }))`,
        args: fnArgs,
      }).then((r) => {
        if (r && 'error' in r) throw new Error(r.error)
        return r?.ok
      }),
    url: () => call(base, 'GET', `${sid}/url`),
    // Waits until `fn` run in the page gives a truthy value, and returns it.
    async until(fn, { timeoutMs = 15000, what = 'the page', args: fnArgs = [] } = {}) {
      const stop = Date.now() + timeoutMs
      let last
      for (;;) {
        try {
          last = await host.run(fn, ...fnArgs)
          if (last) return last
        } catch (err) {
          last = err.message
        }
        if (Date.now() > stop) throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`)
        await sleep(150)
      }
    },
    async close() {
      try {
        await call(base, 'DELETE', sid)
      } catch { /* the program may be gone already */ }
      const exited = new Promise((r) => driver.once('exit', r))
      if (driver.exitCode === null) driver.kill('SIGTERM')
      const timer = setTimeout(() => driver.kill('SIGKILL'), 5000)
      await exited
      clearTimeout(timer)
    },
  }
  return host
}

// Runs the real program under the test display (DISPLAY from scripts/test)
// and reads its window with the X tools.
import { spawn, execFileSync } from 'node:child_process'
import { mkdtempSync, mkdirSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'

export const root = process.env.QUILLORY_ROOT || resolve(import.meta.dirname, '../..')
export const buildDir = process.env.QUILLORY_BUILD || join(root, 'build')
export const artifactsDir = join(buildDir, 'test-artifacts')

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

// A fresh HOME with its own XDG folders, so runs never share local storage or backups.
export function freshHome(prefix = 'quillory-home-') {
  const home = mkdtempSync(join(tmpdir(), prefix))
  mkdirSync(join(home, 'Documents'), { recursive: true })
  return {
    home,
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, '.local/share'),
      XDG_CACHE_HOME: join(home, '.cache'),
      XDG_CONFIG_HOME: join(home, '.config'),
      DBUS_SESSION_BUS_ADDRESS: 'disabled:',
      NO_AT_BRIDGE: '1',
      WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    },
  }
}

// Starts an executable of build/; resolves `exited` with the exit code.
export function startProgram(name = 'quillory', { env = freshHome().env, args = [] } = {}) {
  const child = spawn(join(buildDir, name), args, { env, stdio: ['ignore', 'pipe', 'pipe'] })
  let stderr = ''
  child.stderr.on('data', (d) => { stderr += d })
  child.stdout.on('data', () => {})
  const exited = new Promise((res) => child.on('exit', (code, signal) => res({ code, signal })))
  return { child, exited, stderr: () => stderr }
}

export function x(tool, ...args) {
  return execFileSync(tool, args, { encoding: 'utf8', env: process.env }).trim()
}

// The visible top-level window of that process with this exact title, waited for.
export async function waitForWindow(pid, title = 'Quillory', timeoutMs = 15000) {
  const end = Date.now() + timeoutMs
  while (Date.now() < end) {
    try {
      const ids = x('xdotool', 'search', '--onlyvisible', '--pid', String(pid), '--name', `^${title}$`)
        .split('\n').filter(Boolean)
      if (ids.length) return ids[0]
    } catch { /* not there yet */ }
    await sleep(100)
  }
  throw new Error(`no window "${title}" within ${timeoutMs} ms`)
}

export function geometry(id) {
  const info = x('xwininfo', '-id', id)
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1])
  return { width: num('Width'), height: num('Height'), x: num('Absolute upper-left X'), y: num('Absolute upper-left Y') }
}

export function prop(id, name) {
  return x('xprop', '-id', id, name)
}

export function screenshot(id, file) {
  mkdirSync(artifactsDir, { recursive: true })
  const out = join(artifactsDir, file)
  execFileSync('import', ['-window', id, out])
  return out
}

export async function until(check, timeoutMs = 10000, what = 'condition') {
  const end = Date.now() + timeoutMs
  while (Date.now() < end) {
    const v = await check()
    if (v) return v
    await sleep(100)
  }
  throw new Error(`timed out waiting for ${what}`)
}

export { sleep }

// The ledger origin the build was configured with (the update host too).
export function ledgerOrigin() {
  try {
    const cache = execFileSync('grep', ['^QUILLORY_LEDGER_ORIGIN:', join(buildDir, 'CMakeCache.txt')], { encoding: 'utf8' })
    return cache.split('=').slice(1).join('=').trim()
  } catch {
    return 'http://127.0.0.1:8787'
  }
}

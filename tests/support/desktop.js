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
  // stderr is captured: xdotool reports windows that vanish while it searches.
  return execFileSync(tool, args, { encoding: 'utf8', env: process.env, stdio: ['ignore', 'pipe', 'pipe'] }).trim()
}

// The visible top-level window of that process (of any, for a null pid)
// with this exact title, waited for.
export async function waitForWindow(pid, title = 'Quillory', timeoutMs = 15000) {
  const end = Date.now() + timeoutMs
  const of = pid === null ? [] : ['--pid', String(pid)]
  while (Date.now() < end) {
    try {
      const ids = x('xdotool', 'search', '--onlyvisible', ...of, '--name', `^${title}$`)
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

// The pixels (raw RGB) of a rectangle { x, y, w, h } of a window.
export function capture(id, { x: left, y: top, w, h }) {
  return execFileSync('import', ['-window', id, '-crop', `${w}x${h}+${left}+${top}`, '+repage', 'rgb:-'], { maxBuffer: 1 << 26 })
}

// Whether two captures show the same thing: at most 1 % of the values apart
// by more than a tenth of their range (antialiasing, a blinking caret).
export function samePixels(a, b) {
  if (a.length !== b.length) return false
  let apart = 0
  for (let i = 0; i < a.length; i++) if (Math.abs(a[i] - b[i]) > 24) apart++
  return apart / a.length < 0.01
}

// The rectangle inside an element's box (a border's width in) and what is
// drawn there once it stands still. `box` is { x, y, width, height } in the
// window's pixels.
export async function drawnAt(id, box) {
  const rect = { x: Math.ceil(box.x) + 2, y: Math.ceil(box.y) + 2, w: Math.floor(box.width) - 4, h: Math.floor(box.height) - 4 }
  let last = capture(id, rect)
  const pixels = await until(async () => {
    await sleep(150)
    const now = capture(id, rect)
    const still = samePixels(now, last)
    last = now
    return still && now
  }, 10000, 'the element to stand still')
  return { rect, pixels }
}

// Waits until the window shows again what drawnAt recorded, with the
// pointer kept off it (hover changes the look).
export async function untilDrawn(id, { rect, pixels }, what, timeoutMs = 30000) {
  x('xdotool', 'mousemove', '--window', id, '1', '1')
  await until(() => samePixels(capture(id, rect), pixels), timeoutMs, what)
}

// Clicks the middle of what drawnAt recorded once the window shows it.
export async function clickWhenDrawn(id, drawn, what, timeoutMs = 30000) {
  await untilDrawn(id, drawn, what, timeoutMs)
  const { rect } = drawn
  x('xdotool', 'mousemove', '--window', id, String(Math.round(rect.x + rect.w / 2)), String(Math.round(rect.y + rect.h / 2)), 'click', '1')
}

// The visible windows of a process.
function windowsOf(pid) {
  try {
    return x('xdotool', 'search', '--onlyvisible', '--pid', String(pid), '--name', '.').split('\n').filter(Boolean)
  } catch {
    return []
  }
}

// Picks `file` in the GTK file chooser the process opens over `mainId`: the
// location typed as a user would (Ctrl+L, the path, Return) until it closes.
export async function chooseFile(pid, mainId, file) {
  const chooser = await until(() => windowsOf(pid).find((w) => w !== mainId), 15000, 'the file chooser')
  x('xdotool', 'windowactivate', '--sync', chooser)
  x('xdotool', 'key', '--clearmodifiers', 'ctrl+l')
  x('xdotool', 'type', '--delay', '20', file)
  // The location's completion may take the first Return.
  for (let i = 0; ; i++) {
    x('xdotool', 'key', 'Return')
    try {
      return await until(() => !windowsOf(pid).includes(chooser), 1500, 'the file chooser to close')
    } catch (err) {
      if (i === 5) throw err
    }
  }
}

// The ledger origin the build was configured with (the update host too).
export function ledgerOrigin() {
  try {
    const cache = execFileSync('grep', ['^QUILLORY_LEDGER_ORIGIN:', join(buildDir, 'CMakeCache.txt')], { encoding: 'utf8' })
    return cache.split('=').slice(1).join('=').trim()
  } catch {
    return 'http://127.0.0.1:8787'
  }
}

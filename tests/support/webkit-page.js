// A page of the test host driven through WebKitWebDriver with the locator
// calls the browser tests use, so that one test body runs in both engines.
// Everything a user does goes through WebDriver's own input: clicks are
// element clicks and typing is element send keys (key events the page sees
// as trusted), never a value set from a script. Reads run in the page.
import { mkdtemp, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { locate } from './locate.js'

const WAIT_MS = 15000
const POLL_MS = 60
// WebDriver key codes.
const KEYS = {
  Enter: '\uE007', Escape: '\uE00C', Tab: '\uE004', Backspace: '\uE003', Delete: '\uE017',
  ArrowUp: '\uE013', ArrowDown: '\uE015', ArrowLeft: '\uE012', ArrowRight: '\uE014', Home: '\uE011', End: '\uE010',
}
// Control+A, then Backspace: a modifier stays down until pressed again (the
// driver's null key does not let it go, and Control+letters type nothing).
const SELECT_ALL_AND_DELETE = '\uE009a\uE009\uE003'
// Errors a retried action may meet while the UI kit animates or re-renders.
const TRANSIENT = new Set(['element click intercepted', 'element not interactable', 'stale element reference', 'no such element'])
// A poll that meets a page being replaced just polls again.
const RELOADING = new Set([...TRANSIENT, 'no such frame'])

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
const elementId = (ref) => ref && Object.values(ref)[0]
const pattern = (value) => (value instanceof RegExp ? { regex: value.source, flags: value.flags } : value === undefined ? undefined : String(value))

// Collects uncaught errors, rejections and console errors of the page for
// the test's error list; installed by the first script after each load.
const ERROR_HOOK = `if (!window.__quilloryTestErrors) {
  const list = []
  Object.defineProperty(window, '__quilloryTestErrors', { value: list })
  // (a resize observer's undelivered notifications are no exception)
  addEventListener('error', (e) => { if (e.error || !/^ResizeObserver loop/.test(e.message)) list.push(String(e.error ?? e.message)) })
  addEventListener('unhandledrejection', (e) => list.push(String(e.reason)))
  const error = console.error
  console.error = function (...args) { list.push(args.map(String).join(' ')); return error.apply(this, args) }
}`
const LOCATE = `const locate = (${locate.toString()});`

// Runs in the page for actions, waits and reads: how many elements match,
// and of the one element whether it is visible, enabled and editable; for
// an action the element itself, for a click also whether it stands still
// (the same box over two frames), for a read what read(el) gives.
function probe(found, { act, still, read } = {}) {
  if (found.length !== 1) return { count: found.length }
  const el = found[0]
  const r = el.getBoundingClientRect()
  const visible = r.width > 0 && r.height > 0 && getComputedStyle(el).visibility === 'visible'
  const enabled = !el.disabled && !el.closest('[aria-disabled="true"], fieldset[disabled]')
  const state = { count: 1, visible, enabled, editable: enabled && !el.readOnly }
  if (read) state.value = read(el)
  if (act) state.el = el
  if (!still) return state
  const box = () => { const b = el.getBoundingClientRect(); return [b.x, b.y, b.width, b.height].join() }
  const before = box()
  const frames = new Promise((done) => { requestAnimationFrame(() => requestAnimationFrame(done)); setTimeout(done, 100) })
  return frames.then(() => ({ ...state, stable: box() === before }))
}

// The driver's screenshot waits for the page's next paint; a page that
// scrolls inside an element and has nothing moving never paints on its own
// (no document scrollbar fading out), so a dot in the corner changes its
// colour until the shot is taken.
const REPAINT_MS = 300
const REPAINT = `let dot = document.getElementById('quillory-test-repaint')
if (!dot) {
  dot = document.createElement('div')
  dot.id = 'quillory-test-repaint'
  Object.assign(dot.style, { position: 'fixed', left: '0', bottom: '0', width: '1px', height: '1px', pointerEvents: 'none', zIndex: '2147483647' })
  document.documentElement.append(dot)
}
dot.style.background = dot.style.background === 'rgb(255, 255, 254)' ? 'rgb(255, 255, 253)' : 'rgb(255, 255, 254)'`
async function whilePainting(page, shot) {
  let done = false
  const repaint = async () => {
    while (!done) {
      await page._command('POST', '/execute/sync', { script: REPAINT, args: [] }).catch(() => {})
      await sleep(REPAINT_MS)
    }
  }
  const painting = repaint()
  try {
    return await shot
  } finally {
    done = true
    await painting
  }
}

class Locator {
  constructor(page, steps) {
    this.page = page
    this.steps = steps
  }

  _with(...steps) { return new Locator(this.page, [...this.steps, ...steps]) }

  locator(css, options) { return this._with({ kind: 'css', css }, ...filterSteps(options)) }
  getByRole(role, { name, exact, checked } = {}) { return this._with({ kind: 'role', role, name: pattern(name), exact, checked }) }
  getByLabel(text, { exact } = {}) { return this._with({ kind: 'label', text: pattern(text), exact }) }
  getByText(text, { exact } = {}) { return this._with({ kind: 'text', text: pattern(text), exact }) }
  getByPlaceholder(text, { exact } = {}) { return this._with({ kind: 'attr', name: 'placeholder', text: pattern(text), exact }) }
  getByAltText(text, { exact } = {}) { return this._with({ kind: 'attr', name: 'alt', text: pattern(text), exact }) }
  getByTitle(text, { exact } = {}) { return this._with({ kind: 'attr', name: 'title', text: pattern(text), exact }) }
  filter(options) { return this._with(...filterSteps(options)) }
  first() { return this._with({ kind: 'nth', index: 0 }) }
  last() { return this._with({ kind: 'nth', index: -1 }) }
  nth(index) { return this._with({ kind: 'nth', index }) }

  // Runs fn(found elements, ...args) in the page.
  _query(fn, ...args) {
    return this.page._run(`(steps, ...rest) => { ${LOCATE} return (${fn})(locate(steps), ...rest) }`, [this.steps, ...args])
  }

  // Polls the probe until ready(state) holds; answers the last state (an
  // element gone meanwhile is polled again).
  async _until(ready, what, timeout = WAIT_MS, options = {}) {
    const end = Date.now() + timeout
    let state = { count: 0 }
    for (;;) {
      try {
        const { read, ...rest } = options
        state = read
          ? await this._query(`(found, options) => (${probe})(found, { ...options, read: ${read} })`, rest)
          : await this._query(probe, rest)
        if (ready(state)) return state
      } catch (err) {
        if (!RELOADING.has(err.code)) throw err
      }
      if (Date.now() > end) throw new Error(`${what}: ${this._describe(state)} after ${timeout} ms`)
      await sleep(POLL_MS)
    }
  }

  _describe(state) {
    const found = state.count === 1 ? `found (${['visible', 'stable', 'enabled'].filter((k) => k in state && !state[k]).map((k) => `not ${k}`).join(', ') || 'ready'})` : `${state.count} elements`
    return `${JSON.stringify(this.steps)} — ${found}`
  }

  // Waits for one actionable element and runs act(element id), again while
  // the driver reports a transient refusal.
  async _act(needs, act, what, timeout = WAIT_MS) {
    const end = Date.now() + timeout
    const options = { act: true, still: needs.includes('stable') }
    for (;;) {
      const state = await this._until((s) => s.count === 1 && needs.every((k) => s[k]), what, Math.max(0, end - Date.now()), options)
      try {
        return await act(elementId(state.el))
      } catch (err) {
        if (!TRANSIENT.has(err.code) || Date.now() > end) throw err
      }
      await sleep(POLL_MS)
    }
  }

  _keys(id, text) { return this.page._command('POST', `/element/${id}/value`, { text }) }

  click({ timeout } = {}) {
    return this._act(['visible', 'stable', 'enabled'], (id) => this.page._command('POST', `/element/${id}/click`, {}), 'click', timeout)
  }

  // Selects what the field holds and deletes it with keys, then types, all
  // in one go.
  fill(value, { timeout } = {}) {
    return this._act(['visible', 'editable'], (id) => this._keys(id, SELECT_ALL_AND_DELETE + String(value)), 'fill', timeout)
  }

  pressSequentially(text, { timeout } = {}) {
    return this._act(['visible', 'editable'], (id) => this._keys(id, String(text)), 'type', timeout)
  }

  press(key, { timeout } = {}) {
    return this._act(['visible'], (id) => this._keys(id, KEYS[key] ?? key), `press ${key}`, timeout)
  }

  async setChecked(checked, { timeout } = {}) {
    const end = Date.now() + (timeout ?? WAIT_MS)
    while ((await this.isChecked()) !== checked) {
      if (Date.now() > end) throw new Error(`could not set ${JSON.stringify(this.steps)} to ${checked}`)
      await this.click({ timeout })
    }
  }

  check(options) { return this.setChecked(true, options) }
  uncheck(options) { return this.setChecked(false, options) }

  // Files as paths, or { name, mimeType, buffer } written to a temp folder
  // under that name; handed to the file input by WebDriver.
  async setInputFiles(files) {
    const list = Array.isArray(files) ? files : [files]
    const paths = []
    for (const file of list) {
      if (typeof file === 'string') {
        paths.push(path.resolve(file))
        continue
      }
      const dir = await mkdtemp(path.join(tmpdir(), 'quillory-upload-'))
      const target = path.join(dir, file.name)
      await writeFile(target, file.buffer)
      paths.push(target)
    }
    await this._act([], (id) => this._keys(id, paths.join('\n')), 'set files')
  }

  // Reads of the one element, waited for as attached: read(el) is sent as
  // source and must not close over anything.
  async _read(read) {
    return (await this._until((s) => s.count === 1, 'read', WAIT_MS, { read: String(read) })).value
  }

  textContent() { return this._read((el) => el.textContent) }
  innerText() { return this._read((el) => el.innerText) }
  inputValue() { return this._read((el) => el.value) }
  getAttribute(name) { return this._read(`(el) => el.getAttribute(${JSON.stringify(name)})`) }
  isChecked() { return this._read((el) => el.checked ?? el.getAttribute('aria-checked') === 'true') }
  async isDisabled() { return !(await this._until((s) => s.count === 1, 'read')).enabled }
  async isEnabled() { return !(await this.isDisabled()) }
  boundingBox() { return this._read((el) => { const r = el.getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height } }) }
  async evaluate(fn, arg) {
    await this._until((s) => s.count === 1, 'evaluate')
    return this._query(`(found, a) => (${fn})(found[0], a)`, arg)
  }

  count() { return this._query((found) => found.length) }
  allTextContents() { return this._query((found) => found.map((el) => el.textContent)) }
  allInnerTexts() { return this._query((found) => found.map((el) => el.innerText)) }
  async isVisible() { const s = await this._query(probe, {}); return s.count === 1 && s.visible }
  async isHidden() { return !(await this.isVisible()) }

  waitFor({ state = 'visible', timeout } = {}) {
    const ready = {
      visible: (s) => s.count === 1 && s.visible,
      hidden: (s) => s.count === 0 || (s.count === 1 && !s.visible),
      attached: (s) => s.count === 1,
      detached: (s) => s.count === 0,
    }[state]
    return this._until(ready, `wait for ${state}`, timeout).then(() => undefined)
  }

  async screenshot({ path: file } = {}) {
    const shot = await this._act(['visible'], (id) => whilePainting(this.page, this.page._command('GET', `/element/${id}/screenshot`)), 'screenshot')
    const png = Buffer.from(shot, 'base64')
    if (file) await writeFile(file, png)
    return png
  }
}

function filterSteps({ hasText, hasNotText, has, hasNot, visible } = {}) {
  if (hasText === undefined && hasNotText === undefined && !has && !hasNot && visible === undefined) return []
  return [{ kind: 'filter', hasText: pattern(hasText), hasNotText: pattern(hasNotText), has: has?.steps, hasNot: hasNot?.steps, visible }]
}

// The one window of a test host session as a page. `host` is a session of
// startHost (webdriver-host.js).
export class WebKitPage {
  constructor(host) {
    this.host = host
    this.engine = 'webkit'
    this.errors = []
    this.mouse = { move: (x, y) => this._pointer([{ type: 'pointerMove', duration: 0, x: Math.round(x), y: Math.round(y), origin: 'viewport' }]) }
    this.keyboard = {
      press: (key) => this._keyActions([...(KEYS[key] ?? key)]),
      type: (text) => this._keyActions([...String(text)]),
    }
  }

  _command(method, subpath, body) { return this.host.command(method, subpath, body) }

  // Runs a function (source) in the page with JSON arguments, taking over
  // the errors the page collected since the last run.
  async _run(source, args = []) {
    const script = `${ERROR_HOOK}
      return Promise.resolve((${source}).apply(null, arguments)).then((value) => ({ value, errors: window.__quilloryTestErrors.splice(0) }))`
    const { value, errors } = await this._command('POST', '/execute/sync', { script, args })
    this.errors.push(...errors)
    return value
  }

  _pointer(actions) {
    return this._command('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] })
  }

  _keyActions(keys) {
    const actions = keys.flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }])
    return this._command('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] })
  }

  evaluate(fn, arg) { return this._run(String(fn), [arg]) }

  async waitForFunction(fn, arg, { timeout = WAIT_MS } = {}) {
    const end = Date.now() + timeout
    for (;;) {
      const value = await this.evaluate(fn, arg)
      if (value) return value
      if (Date.now() > end) throw new Error(`waitForFunction timed out after ${timeout} ms: ${fn}`)
      await sleep(POLL_MS)
    }
  }

  waitForTimeout(ms) { return sleep(ms) }

  locator(css, options) { return new Locator(this, []).locator(css, options) }
  getByRole(role, options) { return new Locator(this, []).getByRole(role, options) }
  getByLabel(text, options) { return new Locator(this, []).getByLabel(text, options) }
  getByText(text, options) { return new Locator(this, []).getByText(text, options) }
  getByPlaceholder(text, options) { return new Locator(this, []).getByPlaceholder(text, options) }
  getByAltText(text, options) { return new Locator(this, []).getByAltText(text, options) }
  getByTitle(text, options) { return new Locator(this, []).getByTitle(text, options) }
  setInputFiles(selector, files) { return this.locator(selector).setInputFiles(files) }

  goto(url) { return this._command('POST', '/url', { url }) }
  reload() { return this._command('POST', '/refresh', {}) }
  goBack() { return this._command('POST', '/back', {}) }
  url() { return this._command('GET', '/url') }
  title() { return this._command('GET', '/title') }

  // The window is the viewport; it cannot be made smaller than the
  // program's minimum size, which a test asking for less is told.
  async setViewportSize({ width, height }) {
    const rect = await this._command('POST', '/window/rect', { width, height })
    if (rect.width !== width || rect.height !== height) {
      throw new Error(`the window cannot be ${width}x${height}; it is ${rect.width}x${rect.height}`)
    }
  }

  async screenshot({ path: file } = {}) {
    const png = Buffer.from(await whilePainting(this, this._command('GET', '/screenshot')), 'base64')
    if (file) await writeFile(file, png)
    return png
  }

  // One window per session: a test's page stays open for the next one.
  async close() {}
}

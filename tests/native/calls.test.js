// The real program under the test display: command calls from its own page,
// the window functions, and a page of a foreign origin.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { createServer } from 'node:http'
import { createRequire } from 'node:module'
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { freshHome, root, sleep, until, x } from '../support/desktop.js'
import { startHost } from '../support/webdriver-host.js'

const skip = !process.env.DISPLAY || !existsSync('/usr/bin/WebKitWebDriver') ? 'needs DISPLAY and WebKitWebDriver' : false
const requireClient = createRequire(join(root, 'client', 'package.json'))

let home, host, foreign, foreignUrl, key
const backups = () => join(home.home, 'Documents', 'Quillory', 'backups')

// Loads the bridge's real modules into the page (as blob modules) and keeps them on window.
const loadBridge = `
  const load = (src) => import(URL.createObjectURL(new Blob([src], { type: 'text/javascript' })))
  window.__core = await load(arguments[0])
  const coreUrl = URL.createObjectURL(new Blob([arguments[0]], { type: 'text/javascript' }))
  window.__window = await load(arguments[1].replace("'./core.js'", JSON.stringify(coreUrl)))
  return true`
const coreSource = readFileSync(join(root, 'client/src/host/core.js'), 'utf8')
const windowSource = readFileSync(join(root, 'client/src/host/window.js'), 'utf8')

// Calls a command through the bridge; answers { ok, value }.
const call = (cmd, args = {}) =>
  host.run(
    `try { return { ok: true, value: await window.__core.invoke(arguments[0], arguments[1]) } }
     catch (e) { return { ok: false, value: e } }`,
    cmd,
    args,
  )

async function realWorkbook() {
  const ExcelJS = requireClient('exceljs')
  const book = new ExcelJS.Workbook()
  book.addWorksheet('orders').addRow(['order_no', 'customer', '¥'])
  return Array.from(new Uint8Array(await book.xlsx.writeBuffer()))
}

before(async () => {
  if (skip) return
  home = freshHome('quillory-calls-')
  foreign = createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' })
    res.end('<!doctype html><title>foreign</title><p>foreign page</p>')
  })
  await new Promise((resolve) => foreign.listen(0, '127.0.0.1', resolve))
  foreignUrl = `http://127.0.0.1:${foreign.address().port}/`
  host = await startHost({ env: home.env })
  await until(async () => (await host.eval('return document.readyState')) === 'complete', 15000, 'page load')
  key = await host.eval('return window.__QUILLORY_HOST_INTERNALS__.invokeKey')
  assert.equal(await host.run(loadBridge, coreSource, windowSource), true)
})

after(async () => {
  await host?.stop()
  foreign?.close()
  if (home) rmSync(home.home, { recursive: true, force: true })
})

test('save_backup_bundle from the own page writes the pair into Documents', { skip }, async () => {
  const excelBytes = await realWorkbook()
  const sql = '-- QUILLORY_SQL_BACKUP\nINSERT INTO customers VALUES (1, \'张三\');\n'
  const answer = await host.run(
    `const bytes = new Uint8Array(arguments[0])
     try { return { ok: true, value: await window.__core.invoke('save_backup_bundle',
       { excelBytes: bytes, sql: arguments[1], fileStem: 'ledger-20240101-0800', retention: 5 }) } }
     catch (e) { return { ok: false, value: e } }`,
    excelBytes,
    sql,
  )
  assert.deepEqual(answer, { ok: true, value: backups() })
  assert.deepEqual(readdirSync(backups()).sort(), ['ledger-20240101-0800.sql', 'ledger-20240101-0800.xlsx'])
  assert.equal(readFileSync(join(backups(), 'ledger-20240101-0800.sql'), 'utf8'), sql)
  assert.deepEqual(Array.from(readFileSync(join(backups(), 'ledger-20240101-0800.xlsx'))), excelBytes)

  const refused = await call('save_backup_bundle', { excelBytes: [1, 2, 3, 4], sql, fileStem: 'ledger-x' })
  assert.deepEqual(refused, { ok: false, value: 'Invalid Excel workbook' })
  const unknown = await call('Save_backup_bundle', {})
  assert.deepEqual(unknown, { ok: false, value: 'Command Save_backup_bundle not found' })
})

test('pages and call answers carry their Content-Type, seen from the page', { skip }, async () => {
  const types = await host.run(
    `const boot = document.querySelector('script[type=module]')?.getAttribute('src')
     const style = document.querySelector('link[rel=stylesheet]')?.getAttribute('href')
     const typeOf = async (url) => { const r = await fetch(url); return [r.headers.get('content-type'), (await r.blob()).type] }
     const i = window.__QUILLORY_HOST_INTERNALS__
     const call = await fetch(i.ipcBase + 'plugin%3Aapp%7Cname', { method: 'POST',
       headers: { 'Content-Type': 'application/json', [i.keyHeader]: i.invokeKey }, body: '{}' })
     return { page: await typeOf('/'), settings: await typeOf('/settings'), boot: await typeOf(boot),
              style: await typeOf(style), call: [call.headers.get('content-type'), (await call.blob()).type] }`,
  )
  assert.deepEqual(types, {
    page: ['text/html', 'text/html'],
    settings: ['text/html', 'text/html'],
    boot: ['text/javascript', 'text/javascript'],
    style: ['text/css', 'text/css'],
    call: ['application/json', 'application/json'],
  })
})

test('the built-in groups answer through the host', { skip }, async () => {
  // Each step: a call and its answer; `heard` is what the page's listeners got.
  const steps = await host.run(`
    const core = window.__core
    const internals = window.__QUILLORY_HOST_INTERNALS__
    const heard = []
    const handler = internals.transformCallback((event) => heard.push(event))
    const call = async (cmd, args) => {
      try { return { ok: true, value: await core.invoke(cmd, args) } } catch (e) { return { ok: false, value: e } }
    }
    const canvas = Object.assign(document.createElement('canvas'), { width: 3, height: 2 })
    const png = new Uint8Array(await (await new Promise((r) => canvas.toBlob(r, 'image/png'))).arrayBuffer())
    const out = {}
    const id = (await call('plugin:event|listen', { event: 'quillory:saved', handler })).value
    out.emit = await call('plugin:event|emit', { event: 'quillory:saved', payload: { n: 1 } })
    out.emitTo = await call('plugin:event|emit_to', { target: { kind: 'Window', label: 'main' }, event: 'quillory:saved', payload: 2 })
    await new Promise((r) => setTimeout(r, 300))
    out.unlisten = await call('plugin:event|unlisten', { event: 'quillory:saved', eventId: id })
    await call('plugin:event|emit', { event: 'quillory:saved', payload: 3 })
    await new Promise((r) => setTimeout(r, 300))
    out.heard = heard.map((e) => [e.event, e.id === id, e.payload])
    const image = (await call('plugin:image|from_bytes', { bytes: png })).value
    out.size = await call('plugin:image|size', { rid: image })
    out.rgbaLength = (await call('plugin:image|rgba', { rid: image })).value.length
    out.notImage = await call('plugin:image|from_bytes', { bytes: [1, 2, 3] })
    out.close = await call('plugin:resources|close', { rid: image })
    out.closedAgain = await call('plugin:resources|close', { rid: image })
    const before = window.innerHeight
    const [menu] = (await call('plugin:menu|new', { kind: 'Menu', options: { items: [
      { kind: 'Submenu', text: '文件', items: [{ kind: 'MenuItem', text: '打开', accelerator: 'CmdOrCtrl+O' }] }] } })).value
    out.items = await call('plugin:menu|items', { rid: menu, kind: 'Menu' })
    out.windowMenu = await call('plugin:menu|set_as_window_menu', { rid: menu })
    await new Promise((r) => setTimeout(r, 500))
    out.barTakesRoom = window.innerHeight < before
    await call('plugin:resources|close', { rid: menu })
    await new Promise((r) => setTimeout(r, 500))
    out.roomBack = window.innerHeight === before
    out.download = await call('plugin:path|resolve_directory', { directory: 'download' })
    out.appData = await call('plugin:path|resolve_directory', { directory: 'appData', path: 'x' })
    out.resource = await call('plugin:path|resolve_directory', { directory: 'resource' })
    out.resolve = await call('plugin:path|resolve', { paths: ['/a/b', '../c', 'd'] })
    out.listener = await call('plugin:app|register_listener', { event: 'back-button', handler })
    out.tray = await call('plugin:tray|new', {})
    return out`)
  assert.deepEqual(steps, {
    emit: { ok: true, value: null },
    emitTo: { ok: true, value: null },
    unlisten: { ok: true, value: null },
    heard: [['quillory:saved', true, { n: 1 }], ['quillory:saved', true, 2]],
    size: { ok: true, value: { width: 3, height: 2 } },
    rgbaLength: 24,
    notImage: { ok: false, value: steps.notImage.value },
    close: { ok: true, value: null },
    closedAgain: { ok: false, value: steps.closedAgain.value },
    items: { ok: true, value: [[steps.items.value[0][0], 'Submenu']] },
    windowMenu: { ok: true, value: null },
    barTakesRoom: true,
    roomBack: true,
    download: { ok: true, value: join(home.home, 'Downloads') },
    appData: { ok: true, value: join(home.home, '.local/share/com.dravik.quillory/x') },
    resource: { ok: false, value: 'unknown path' },
    resolve: { ok: true, value: '/a/c/d' },
    listener: { ok: true, value: null },
    tray: { ok: false, value: 'Command new not found' },
  })
  assert.match(steps.notImage.value, /^invalid image: /)
  assert.match(steps.closedAgain.value, /^resource id \d+ not found$/)
})

test('retention keeps names that are not UTF-8 out of every pair', { skip }, async () => {
  const folder = backups()
  mkdirSync(folder, { recursive: true })
  const raw = (name) => Buffer.concat([Buffer.from(join(folder, 'ledger-')), Buffer.from(name, 'latin1')])
  for (const name of ['\xff.sql', '\xfe.xlsx']) writeFileSync(raw(name), 'x')
  const answer = await host.run(
    `try { return { ok: true, value: await window.__core.invoke('save_backup_bundle',
       { excelBytes: new Uint8Array([80, 75, 3, 4]), sql: '-- QUILLORY_SQL_BACKUP\\n', fileStem: 'ledger-raw', retention: 1 }) } }
     catch (e) { return { ok: false, value: e } }`,
  )
  assert.deepEqual(answer, { ok: true, value: folder })
  const names = readdirSync(folder, { encoding: 'buffer' }).map((n) => n.toString('latin1')).sort()
  // The new pair is the newest complete one; the two odd names are left alone.
  assert.deepEqual(names, ['ledger-raw.sql', 'ledger-raw.xlsx', 'ledger-\xfe.xlsx', 'ledger-\xff.sql'])
})

test('a call with a wrong key gets no answer and the key is not logged', { skip }, async () => {
  const settled = await host.run(
    `const i = window.__QUILLORY_HOST_INTERNALS__
     const pending = fetch(i.ipcBase + 'plugin%3Aapp%7Cversion', { method: 'POST',
       headers: { 'Content-Type': 'application/json', 'Quillory-Invoke-Key': 'not-the-key-at-all!!' }, body: '{}' })
     return await Promise.race([pending.then(() => 'answered', () => 'failed'),
       new Promise((r) => setTimeout(() => r('pending'), 1500))])`,
  )
  assert.equal(settled, 'pending')
  const lines = host.stderr().split('\n').filter((line) => line.includes('dropped'))
  assert.equal(lines.length, 1)
  assert.ok(!lines[0].includes(key) && !lines[0].includes('not-the-key-at-all!!'), lines[0])
})

test('the drag-region attribute moves the window and a double click maximizes it', { skip }, async () => {
  const title = 'Quillory'
  const ids = x('xdotool', 'search', '--onlyvisible', '--name', `^${title}$`).split('\n').filter(Boolean)
  assert.ok(ids.length >= 1)
  const id = ids[ids.length - 1]
  x('xdotool', 'windowactivate', '--sync', id)
  await host.eval(`
    const bar = document.createElement('div')
    bar.id = 'bar'
    bar.setAttribute('data-quillory-drag-region', '')
    bar.style.cssText = 'position:fixed;left:0;top:0;width:400px;height:40px;z-index:99999;background:#ccc'
    const plain = document.createElement('button')
    plain.setAttribute('data-quillory-drag-region', 'false')
    plain.style.cssText = 'position:absolute;left:300px;top:5px;width:60px;height:30px'
    bar.appendChild(plain)
    document.body.appendChild(bar)`)
  const place = () => {
    const out = x('xdotool', 'getwindowgeometry', id)
    const [, px, py] = /Position: (-?\d+),(-?\d+)/.exec(out)
    return { x: Number(px), y: Number(py) }
  }
  await sleep(300)
  const start = place()
  x('xdotool', 'mousemove', '--window', id, '100', '20')
  x('xdotool', 'mousedown', '1')
  await sleep(400)
  for (let i = 1; i <= 10; i++) {
    x('xdotool', 'mousemove_relative', '--', '15', '10')
    await sleep(30)
  }
  x('xdotool', 'mouseup', '1')
  await until(() => {
    const now = place()
    return Math.abs(now.x - start.x) > 50 && Math.abs(now.y - start.y) > 30
  }, 5000, 'the window to move')

  // A press on the exempt button does not move the window.
  const before = place()
  x('xdotool', 'mousemove', '--window', id, '330', '20')
  x('xdotool', 'mousedown', '1')
  await sleep(300)
  x('xdotool', 'mousemove_relative', '--', '60', '60')
  await sleep(300)
  x('xdotool', 'mouseup', '1')
  await sleep(300)
  assert.deepEqual(place(), before)

  x('xdotool', 'mousemove', '--window', id, '100', '20')
  x('xdotool', 'click', '--repeat', '2', '--delay', '80', '1')
  await until(async () => (await call('plugin:window|is_maximized')).value === true, 5000, 'double click maximize')
})

test('the window functions are admitted and set_size is refused', { skip }, async () => {
  const win = (method) =>
    host.run(`try { return { ok: true, value: await window.__window.getCurrentWindow()[arguments[0]]() } }
              catch (e) { return { ok: false, value: e } }`, method)
  const first = await win('isMaximized')
  assert.equal(first.ok, true)
  for (const want of [!first.value, first.value]) {
    assert.deepEqual(await win('toggleMaximize'), { ok: true, value: null })
    await until(async () => (await win('isMaximized')).value === want, 5000, `maximized ${want}`)
  }
  // No button is held down: admitted, but the drag is refused rather than left stuck.
  const drag = await win('startDragging')
  assert.equal(drag.ok, false)
  assert.doesNotMatch(String(drag.value), /not allowed by ACL/)
  assert.deepEqual(await call('plugin:window|set_size', { label: 'main', value: { width: 10, height: 10 } }), {
    ok: false,
    value: 'Command plugin:window|set_size not allowed by ACL',
  })
  assert.deepEqual(await call('plugin:app|name'), { ok: true, value: 'Quillory' })
  assert.deepEqual(await win('minimize'), { ok: true, value: null })
  await until(async () => (await call('plugin:window|is_minimized')).value === true, 5000, 'minimized')
})

test('a page of a foreign origin is refused and nothing is written', { skip }, async () => {
  await host.navigate(foreignUrl)
  assert.equal(await host.eval('return typeof window.__QUILLORY_HOST_INTERNALS__'), 'undefined')
  const answer = await host.run(
    `const r = await fetch('ipc://localhost/save_backup_bundle', { method: 'POST',
       headers: { 'Content-Type': 'application/json', 'Quillory-Invoke-Key': arguments[0] },
       body: JSON.stringify({ excelBytes: [80, 75, 3, 4], sql: '-- QUILLORY_SQL_BACKUP\\n', fileStem: 'ledger-foreign' }) })
     return [r.headers.get('Quillory-Ipc-Status'), await r.json()]`,
    key,
  )
  assert.deepEqual(answer, ['error', 'Command save_backup_bundle not allowed by ACL'])
  const builtin = await host.run(
    `const r = await fetch('ipc://localhost/' + encodeURIComponent('plugin:app|version'), { method: 'POST',
       headers: { 'Content-Type': 'application/json', 'Quillory-Invoke-Key': arguments[0] }, body: '{}' })
     return [r.headers.get('Quillory-Ipc-Status'), await r.json()]`,
    key,
  )
  assert.deepEqual(builtin, ['error', 'Command plugin:app|version not allowed by ACL'])
  // A call in parts passes the gate whole, at its last part; a part that is
  // not marked as one is refused with a message the page can read.
  const parted = await host.run(
    `const body = JSON.stringify({ excelBytes: [80, 75, 3, 4], sql: '-- QUILLORY_SQL_BACKUP\\n', fileStem: 'ledger-foreign' })
     const send = async (part, payload) => {
       const r = await fetch('ipc://localhost/save_backup_bundle', { method: 'POST', body: payload,
         headers: { 'Content-Type': 'application/json', 'Quillory-Invoke-Key': arguments[0], 'Quillory-Call-Part': part } })
       return [r.headers.get('Quillory-Ipc-Status'), await r.json()]
     }
     const half = body.length >> 1
     return [await send('f1 0 2', body.slice(0, half)), await send('f1 1 2', body.slice(half)), await send('f2 1', body)]`,
    key,
  )
  assert.deepEqual(parted, [
    ['part', null],
    ['error', 'Command save_backup_bundle not allowed by ACL'],
    ['error', 'invalid call part: Quillory-Call-Part is not "<id> <index> <count>"'],
  ])
  assert.ok(!readdirSync(backups()).some((name) => name.includes('foreign')))
})

test('close ends the program', { skip }, async () => {
  await host.navigate('quillory://localhost/index.html')
  await until(async () => (await host.eval('return document.readyState')) === 'complete', 15000, 'page load')
  assert.equal(await host.run(loadBridge, coreSource, windowSource), true)
  // The window goes right after the answer is sent, so the page may not see it.
  await host.eval(`window.__window.getCurrentWindow().close().catch(() => {}); return true`).catch(() => {})
  await until(async () => {
    try {
      await host.url()
      return false
    } catch {
      return true
    }
  }, 10000, 'the window to close')
})

// A client of WebKit's remote inspector for the test host's page, over the
// HTTP server WebKit opens when WEBKIT_INSPECTOR_HTTP_SERVER is set (and the
// test host's QUILLORY_TEST_INSPECTOR=1 makes its page inspectable). The
// page is reached through its target: every command is wrapped for it, and
// its answers and events come back unwrapped.
import { createRequire } from 'node:module'
import { ROOT } from './browser.js'
import { sleep } from './desktop.js'

// ws is a dependency of the client's test tools (jsdom).
const WebSocket = createRequire(`${ROOT}/client/package.json`)('ws')

// Waits for the page's entry on the server's target list, then connects.
export async function connectInspector(server, { timeoutMs = 30000 } = {}) {
  const end = Date.now() + timeoutMs
  let path
  while (!path) {
    try {
      path = /\/socket\/\d+\/\d+\/WebPage/.exec(await (await fetch(`http://${server}/`)).text())?.[0]
    } catch { /* not up yet */ }
    if (!path && Date.now() > end) throw new Error(`no inspectable page on ${server}`)
    if (!path) await sleep(200)
  }
  const ws = new WebSocket(`ws://${server}${path}`)
  const waiting = new Map()
  const listeners = new Map()
  let outer = 0
  let inner = 0
  // A navigation gives the page a new target: commands go to the newest.
  let targetId
  let found
  const targetReady = new Promise((resolve) => { found = resolve })
  const emit = (method, params) => (listeners.get(method) ?? []).forEach((fn) => fn(params))
  ws.on('message', (raw) => {
    const message = JSON.parse(String(raw))
    if (process.env.INSPECTOR_TRACE && message.method !== 'Target.dispatchMessageFromTarget') console.error('[inspector]', String(raw).slice(0, 300))
    if (message.method === 'Target.targetCreated' && message.params.targetInfo.type === 'page' && !targetId) {
      targetId = message.params.targetInfo.targetId
      found()
    }
    if (message.method === 'Target.didCommitProvisionalTarget') targetId = message.params.newTargetId
    if (message.method !== 'Target.dispatchMessageFromTarget') return
    const reply = JSON.parse(message.params.message)
    if (reply.id !== undefined) {
      const pending = waiting.get(reply.id)
      waiting.delete(reply.id)
      if (reply.error) pending?.reject(new Error(`${pending.method}: ${reply.error.message}`))
      else pending?.resolve(reply.result)
    } else {
      emit(reply.method, reply.params)
    }
  })
  await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject) })
  await targetReady
  return {
    send(method, params = {}) {
      const id = ++inner
      const message = JSON.stringify({ id, method, params })
      ws.send(JSON.stringify({ id: ++outer, method: 'Target.sendMessageToTarget', params: { targetId, message } }))
      return new Promise((resolve, reject) => waiting.set(id, { resolve, reject, method }))
    },
    on(method, fn) {
      listeners.set(method, [...(listeners.get(method) ?? []), fn])
    },
    // An expression's value in the page, awaited when it is a promise (the
    // engine's evaluate hands a promise back as it is).
    async evaluate(expression) {
      const { result, wasThrown } = await this.send('Runtime.evaluate', { expression, returnByValue: false })
      if (wasThrown) throw new Error(`${expression.slice(0, 80)}: ${result.description}`)
      if (result.className !== 'Promise') {
        if (result.type === 'object' && result.objectId) {
          const { result: value } = await this.send('Runtime.callFunctionOn', { objectId: result.objectId, functionDeclaration: 'function () { return this }', returnByValue: true })
          return value.value
        }
        return result.value
      }
      const { result: settled, wasThrown: failed } = await this.send('Runtime.awaitPromise', { promiseObjectId: result.objectId, returnByValue: true })
      if (failed) throw new Error(`${expression.slice(0, 80)}: ${settled.description}`)
      return settled.value
    },
    close: () => ws.close(),
  }
}

// A JavaScript profile of the page: samples of the script's stacks, the
// garbage collections and the engine's own records (layout, style, paint)
// from start() until stop(). stop() answers { samples, collections, records }.
export async function startProfile(inspector, { samples: withSamples = true } = {}) {
  const collections = []
  const records = []
  let complete
  const done = new Promise((resolve) => { complete = resolve })
  inspector.on('Heap.garbageCollected', ({ collection }) => collections.push(collection))
  inspector.on('Timeline.eventRecorded', ({ record }) => records.push(record))
  inspector.on('ScriptProfiler.trackingComplete', (params) => complete(params))
  await inspector.send('Heap.enable')
  await inspector.send('Timeline.enable')
  await inspector.send('Timeline.setInstruments', { instruments: ['Timeline'] })
  await inspector.send('Timeline.start')
  if (withSamples) await inspector.send('ScriptProfiler.startTracking', { includeSamples: true })
  return {
    async stop() {
      if (withSamples) await inspector.send('ScriptProfiler.stopTracking')
      await inspector.send('Timeline.stop')
      const { samples } = withSamples ? await done : { samples: null }
      await inspector.send('Timeline.disable').catch(() => {})
      await inspector.send('Heap.disable').catch(() => {})
      return { samples, collections, records }
    },
  }
}

// The heaviest functions of a profile: self and total samples by
// "name (file:line)", the top `count` of each.
export function summarise({ samples }, count = 25) {
  const self = new Map()
  const total = new Map()
  const traces = samples?.stackTraces ?? []
  for (const trace of traces) {
    const frames = trace.stackFrames ?? []
    const names = frames.map((f) => `${f.name || '(anonymous)'} (${String(f.url).split('/').pop()}:${f.line}:${f.column})`)
    if (names[0]) self.set(names[0], (self.get(names[0]) ?? 0) + 1)
    for (const name of new Set(names)) total.set(name, (total.get(name) ?? 0) + 1)
  }
  const top = (map) => [...map].sort((a, b) => b[1] - a[1]).slice(0, count)
  return { samples: traces.length, self: top(self), total: top(total) }
}

// Time by kind of record (the engine's own: Layout, RecalculateStyles, Paint,
// TimerFire, EventDispatch, …), children included in their parents.
export function recordTimes(records) {
  const times = new Map()
  const walk = (r) => {
    if (r.startTime !== undefined && r.endTime !== undefined) times.set(r.type, (times.get(r.type) ?? 0) + (r.endTime - r.startTime) * 1000)
    for (const child of r.children ?? []) walk(child)
  }
  records.forEach(walk)
  return [...times].sort((a, b) => b[1] - a[1])
}

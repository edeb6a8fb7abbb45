// Runs the heavy half of each backup pass (reading the bundle, building the
// workbook, encoding the command call) in the backup worker, so the window
// never freezes; the page keeps only the bundle's outline. Where no worker
// starts (an engine without module workers, a client served from another
// origin), the same steps run on the page, as before.
import workerUrl from 'virtual:quillory-backup-worker'
import { NOT_MODIFIED, RequestError, pipeBody } from '../src/ledger/request.js'

export const WORKER_STOPPED = '备份后台线程意外停止'
const START_TIMEOUT_MS = 30000

const defaultCreateWorker = () => new Worker(workerUrl, { type: 'module', name: 'quillory-backup' })
const defaultLoadSteps = () => import('./pass-steps.js')

function stepError({ name, message, status, code }) {
  // A failed ledger request is the same error the page's own request gives.
  if (name === 'RequestError') return new RequestError(message, status, code)
  const err = new Error(message)
  err.name = name
  return err
}

// The worker, once it has said it is ready: numbered calls and their answers.
function workerLink(worker, onStopped) {
  const pending = new Map()
  let nextId = 1
  let stopped = false
  const stop = () => {
    if (stopped) return
    stopped = true
    worker.terminate()
    for (const { reject } of pending.values()) reject(new Error(WORKER_STOPPED))
    pending.clear()
    onStopped()
  }
  worker.onmessage = ({ data }) => {
    const call = pending.get(data?.id)
    if (!call) return
    pending.delete(data.id)
    if (data.error) call.reject(stepError(data.error))
    else if ('rejected' in data) call.reject(data.rejected)
    else call.resolve(data.value)
  }
  worker.onerror = stop
  worker.onmessageerror = stop
  return {
    call(op, args = []) {
      if (stopped) return Promise.reject(new Error(WORKER_STOPPED))
      const id = nextId++
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject })
        worker.postMessage({ id, op, args })
      })
    },
    retire: stop,
    receive(chunk) {
      // Hand the chunk over without a copy unless it shares its buffer.
      const own = chunk.byteOffset === 0 && chunk.byteLength === chunk.buffer.byteLength ? chunk : chunk.slice()
      worker.postMessage({ op: 'receive', chunk: own }, [own.buffer])
    },
  }
}

function startWorker(createWorker, onStopped) {
  return new Promise((resolve, reject) => {
    let worker
    try {
      worker = createWorker()
    } catch (err) {
      reject(err)
      return
    }
    const fail = (reason) => {
      clearTimeout(timer)
      worker.terminate()
      reject(reason instanceof Error ? reason : new Error(String(reason)))
    }
    const timer = setTimeout(() => fail('the backup worker did not start in time'), START_TIMEOUT_MS)
    worker.onerror = (event) => fail(event?.message || 'the backup worker failed to load')
    worker.onmessage = ({ data }) => {
      if (data?.failed) fail(data.failed)
      if (!data?.ready) return
      clearTimeout(timer)
      resolve(workerLink(worker, onStopped))
    }
  })
}

function passRunner({ call, receive, retire }, inWorker) {
  let held = false
  return {
    inWorker,
    async readBundle(answer) {
      held = true
      await call('start')
      await pipeBody(answer, receive)
      return call('finish')
    },
    // The bundle request made where the steps run; NOT_MODIFIED as the
    // page's own request answers it.
    async fetchBundle(request) {
      held = true
      const value = await call('fetchBundle', [request])
      if (value?.notModified !== true) return value
      held = false
      return NOT_MODIFIED
    },
    buildWorkbook: () => call('buildWorkbook'),
    sqlBlob: (type) => call('sqlBlob', [type]),
    workbookBlob: (type) => call('workbookBlob', [type]),
    commandBody: (args) => call('commandBody', [args]),
    saveBundle: (args) => call('saveBundle', [args]),
    // Dropping the pass's data never fails the caller: a worker that has
    // stopped holds nothing. A worker that held a bundle is ended, which
    // gives its memory back at once (a collection of a heap that size would
    // take seconds); one that only waited for an unchanged answer stays.
    release() {
      if (held && retire) {
        retire()
        return Promise.resolve()
      }
      return call('release').catch(() => {})
    },
  }
}

// A worker is started for a pass and ended once it has held a bundle; a
// worker that stopped is replaced on the next pass, one that cannot start is
// tried again.
export function createBackupRunners({
  createWorker = defaultCreateWorker,
  loadSteps = defaultLoadSteps,
  log = console,
} = {}) {
  let link = null

  async function pageRunner() {
    const steps = (await loadSteps()).createPassSteps()
    return passRunner({ call: async (op, args = []) => steps[op](...args), receive: (chunk) => steps.receive(chunk) }, false)
  }

  return {
    async open() {
      if (typeof Worker === 'undefined' && createWorker === defaultCreateWorker) return pageRunner()
      link ??= startWorker(createWorker, () => (link = null))
      try {
        return passRunner(await link, true)
      } catch (err) {
        link = null
        log.warn('The backup worker could not start; the backup is built on the page:', err)
        return pageRunner()
      }
    },
  }
}

// Reads a picked backup workbook in the restore worker, so that a five-year
// ledger never freezes the window; the page gets the confirmation's counts
// and a handle that sends the restore request from there (`send(request)`,
// the request as the page's helper builds it) until it is released. Where
// no worker starts (an engine without module workers, a client served from
// elsewhere), the same steps run on the page. A worker serves one file and
// is ended once released, which gives its memory back at once.
import workerUrl from 'virtual:quillory-restore-worker'
import { RequestError } from '../src/ledger/request.js'

const START_TIMEOUT_MS = 30000

const defaultCreateWorker = () => new Worker(workerUrl, { type: 'module', name: 'quillory-restore' })
const defaultLoadSteps = () => import('./restore-steps.js')

class NotStarted extends Error {}

function stepError({ name, message, status, code }) {
  // A failed request is the same error the page's own request gives.
  if (name === 'RequestError') return new RequestError(message, status, code)
  const err = new Error(message)
  if (name) err.name = name
  if (code !== undefined) err.code = code
  return err
}

// Plain data for the worker: the catalogue may be the screens' reactive copy.
const plain = (value) => JSON.parse(JSON.stringify(value ?? null))

// The worker once it has said it is ready: numbered calls and their answers.
function startWorker(createWorker) {
  return new Promise((resolve, reject) => {
    let worker
    try {
      worker = createWorker()
    } catch (err) {
      reject(new NotStarted(String(err?.message ?? err)))
      return
    }
    const pending = new Map()
    let nextId = 1
    let started = false
    let ended = false
    const end = () => {
      ended = true
      clearTimeout(timer)
      worker.terminate()
      // The notice falls back to the general text of the step.
      for (const { fail } of pending.values()) fail(new Error(''))
      pending.clear()
    }
    const stopped = (event) => {
      if (!started) {
        end()
        reject(new NotStarted(event?.message || 'the restore worker failed to load'))
        return
      }
      console.warn('the restore worker stopped:', event?.message ?? event)
      end()
    }
    const timer = setTimeout(() => {
      end()
      reject(new NotStarted('the restore worker did not start in time'))
    }, START_TIMEOUT_MS)
    worker.onerror = stopped
    worker.onmessageerror = stopped
    worker.onmessage = ({ data }) => {
      if (data?.ready) {
        started = true
        clearTimeout(timer)
        resolve({
          call(op, args) {
            if (ended) return Promise.reject(new Error(''))
            const id = nextId++
            return new Promise((settle, fail) => {
              pending.set(id, { settle, fail })
              worker.postMessage({ id, op, args })
            })
          },
          end,
        })
        return
      }
      const call = pending.get(data?.id)
      if (!call) return
      pending.delete(data.id)
      if (data.error) call.fail(stepError(data.error))
      else call.settle(data.value)
    }
  })
}

export function createRestoreReader({ createWorker = defaultCreateWorker, loadSteps = defaultLoadSteps, log = console } = {}) {
  async function onPage(file, products) {
    const { readRestore, sendRestore } = await loadSteps()
    const { counts, body } = await readRestore(new Uint8Array(await file.arrayBuffer()), products)
    return { counts, send: (request) => sendRestore(request, body), release() {} }
  }

  async function inWorker(file, products) {
    const link = await startWorker(createWorker)
    try {
      const counts = await link.call('read', { file, products: plain(products) })
      return { counts, send: (request) => link.call('send', { request }), release: link.end }
    } catch (err) {
      link.end()
      throw err
    }
  }

  return async function readRestoreFile(file, products) {
    if (typeof Worker === 'undefined' && createWorker === defaultCreateWorker) return onPage(file, products)
    try {
      return await inWorker(file, products)
    } catch (err) {
      if (!(err instanceof NotStarted)) throw err
      log.warn('The restore worker could not start; the workbook is read on the page:', err.message)
      return onPage(file, products)
    }
  }
}

export const readRestoreFile = createRestoreReader()

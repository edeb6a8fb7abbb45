// Reads a picked backup workbook in the restore worker, so that a five-year
// ledger never freezes the window; the page gets the confirmation's counts
// and the request body as bytes. Where no worker starts (an engine without
// module workers, a client served from elsewhere), the same steps run on
// the page. A worker reads one file and is ended, which gives its memory
// back at once.
import workerUrl from 'virtual:quillory-restore-worker'

const START_TIMEOUT_MS = 30000

const defaultCreateWorker = () => new Worker(workerUrl, { type: 'module', name: 'quillory-restore' })
const defaultLoadSteps = () => import('./restore-steps.js')

class NotStarted extends Error {}

function readerError({ name, message, code }) {
  const err = new Error(message)
  if (name) err.name = name
  if (code !== undefined) err.code = code
  return err
}

// Plain data for the worker: the catalogue may be the screens' reactive copy.
const plain = (products) => (Array.isArray(products) ? JSON.parse(JSON.stringify(products)) : products)

function inWorker(createWorker, file, products) {
  return new Promise((resolve, reject) => {
    let worker
    try {
      worker = createWorker()
    } catch (err) {
      reject(new NotStarted(String(err?.message ?? err)))
      return
    }
    let started = false
    const end = (settle, value) => {
      clearTimeout(timer)
      worker.terminate()
      settle(value)
    }
    const stopped = (event) => {
      if (!started) end(reject, new NotStarted(event?.message || 'the restore worker failed to load'))
      else {
        console.warn('the restore worker stopped:', event?.message ?? event)
        // The notice falls back to the reader's general text.
        end(reject, new Error(''))
      }
    }
    const timer = setTimeout(() => end(reject, new NotStarted('the restore worker did not start in time')), START_TIMEOUT_MS)
    worker.onerror = stopped
    worker.onmessageerror = stopped
    worker.onmessage = ({ data }) => {
      if (data?.ready) {
        started = true
        clearTimeout(timer)
        worker.postMessage({ file, products: plain(products) })
      } else if (data?.error) end(reject, readerError(data.error))
      else end(resolve, { counts: data.counts, body: data.body })
    }
  })
}

export function createRestoreReader({ createWorker = defaultCreateWorker, loadSteps = defaultLoadSteps, log = console } = {}) {
  async function onPage(file, products) {
    const { readRestore } = await loadSteps()
    return readRestore(new Uint8Array(await file.arrayBuffer()), products)
  }
  return async function readRestoreFile(file, products) {
    if (typeof Worker === 'undefined' && createWorker === defaultCreateWorker) return onPage(file, products)
    try {
      return await inWorker(createWorker, file, products)
    } catch (err) {
      if (!(err instanceof NotStarted)) throw err
      log.warn('The restore worker could not start; the workbook is read on the page:', err.message)
      return onPage(file, products)
    }
  }
}

export const readRestoreFile = createRestoreReader()

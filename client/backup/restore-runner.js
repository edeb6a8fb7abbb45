// Reads a picked backup workbook in the restore worker, so that a five-year
// ledger never freezes the window; the page gets the confirmation's counts
// and a handle that sends the restore request from there (`send(request,
// options)`, the request as the page's helper builds it, the options those
// of sendRestore) until it is released. Where
// no worker starts (an engine without module workers, a client served from
// elsewhere), the same steps run on the page. A worker serves one file and
// is ended once released, which gives its memory back at once.
import workerUrl from 'virtual:quillory-restore-worker'
import { WorkerNotStarted, startWorker } from './worker-link.js'

const defaultCreateWorker = () => new Worker(workerUrl, { type: 'module', name: 'quillory-restore' })
const defaultLoadSteps = () => import('./restore-steps.js')

// Plain data for the worker: the catalogue may be the screens' reactive copy.
const plain = (value) => JSON.parse(JSON.stringify(value ?? null))

// The notice falls back to the general text of the step when a worker stops.
const start = (createWorker) =>
  startWorker(createWorker, {
    what: 'restore worker',
    stoppedText: '',
    onStopped: (event) => console.warn('the restore worker stopped:', event?.message ?? event),
  })

export function createRestoreReader({ createWorker = defaultCreateWorker, loadSteps = defaultLoadSteps, log = console } = {}) {
  async function onPage(file, products) {
    const { readRestore, sendRestore } = await loadSteps()
    const { counts, body } = await readRestore(new Uint8Array(await file.arrayBuffer()), products)
    return { counts, send: (request, options) => sendRestore(request, body, options), release() {} }
  }

  async function inWorker(file, products) {
    const link = await start(createWorker)
    try {
      const counts = await link.call('read', [{ file, products: plain(products) }])
      return { counts, send: (request, options) => link.call('send', [{ request, options }]), release: link.end }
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
      if (!(err instanceof WorkerNotStarted)) throw err
      log.warn('The restore worker could not start; the workbook is read on the page:', err.message)
      return onPage(file, products)
    }
  }
}

export const readRestoreFile = createRestoreReader()

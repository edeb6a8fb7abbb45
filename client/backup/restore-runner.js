// Reads a picked backup workbook or SQL dump in the restore worker, so that
// a five-year ledger never freezes the window; the page gets what the
// confirmation shows and a handle that sends the restore request from there
// (`send(request, options)`, the request as the page's helper builds it,
// the options those of sendRestore) until it is released. Where no worker
// starts (an engine without module workers, a client served from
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

// A reader of one kind of picked file (see readPicked): the handle carries
// what the confirmation shows, as the steps give it.
function createReader(kind, { createWorker = defaultCreateWorker, loadSteps = defaultLoadSteps, log = console }) {
  async function onPage({ onProgress, ...args }) {
    const { readPicked, sendRestore } = await loadSteps()
    const { body, ...shown } = await readPicked[kind](args, onProgress)
    return { ...shown, send: (request, options) => sendRestore(request, body, options), release() {} }
  }

  async function inWorker({ onProgress, ...args }) {
    const link = await start(createWorker)
    try {
      const shown = await link.call('read', [{ kind, ...args }], { onProgress })
      return { ...shown, send: (request, options) => link.call('send', [{ request, options }]), release: link.end }
    } catch (err) {
      link.end()
      throw err
    }
  }

  return async function read(args) {
    if (typeof Worker === 'undefined' && createWorker === defaultCreateWorker) return onPage(args)
    try {
      return await inWorker(args)
    } catch (err) {
      if (!(err instanceof WorkerNotStarted)) throw err
      log.warn(`The restore worker could not start; the ${kind} is read on the page:`, err.message)
      return onPage(args)
    }
  }
}

// A backup workbook: the handle carries the confirmation's counts;
// `onProgress` hears the share of the file read.
export function createRestoreReader(options = {}) {
  const read = createReader('workbook', options)
  return (file, products, { onProgress } = {}) => read({ file, products: plain(products), onProgress })
}

// An SQL dump: the handle carries its version lines (`dump`: schema, revision).
export function createSqlRestoreReader(options = {}) {
  const read = createReader('dump', options)
  return (file) => read({ file })
}

export const readRestoreFile = createRestoreReader()
export const readSqlRestoreFile = createSqlRestoreReader()

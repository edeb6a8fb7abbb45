// Runs the heavy half of each backup pass (reading the bundle, building the
// workbook, encoding the command call) in the backup worker, so the window
// never freezes; the page keeps only the bundle's outline. Where no worker
// starts (an engine without module workers, a client served from another
// origin), the same steps run on the page, as before.
import workerUrl from 'virtual:quillory-backup-worker'
import { NOT_MODIFIED, pipeBody } from '../src/ledger/request.js'
import { startWorker } from './worker-link.js'

export const WORKER_STOPPED = '备份后台线程意外停止'

const defaultCreateWorker = () => new Worker(workerUrl, { type: 'module', name: 'quillory-backup' })
const defaultLoadSteps = () => import('./pass-steps.js')

// Hand a chunk over without a copy unless it shares its buffer.
function handOver(link) {
  return (chunk) => {
    const own = chunk.byteOffset === 0 && chunk.byteLength === chunk.buffer.byteLength ? chunk : chunk.slice()
    link.post({ op: 'receive', chunk: own }, [own.buffer])
  }
}

function passRunner({ call, receive }, inWorker) {
  return {
    inWorker,
    // `options`: what the steps' reading takes ({ packDump }).
    async readBundle(answer, options) {
      await call('start', [options])
      await pipeBody(answer, receive)
      return call('finish')
    },
    // The bundle request made where the steps run; NOT_MODIFIED as the
    // page's own request answers it.
    async fetchBundle(request, options) {
      const value = await call('fetchBundle', [request, options])
      return value?.notModified === true ? NOT_MODIFIED : value
    },
    buildWorkbook: () => call('buildWorkbook'),
    sqlBlob: (type) => call('sqlBlob', [type]),
    workbookBlob: (type) => call('workbookBlob', [type]),
    commandBody: (args) => call('commandBody', [args]),
    saveBundle: (args) => call('saveBundle', [args]),
    // Dropping the pass's data never fails the caller: a worker that has
    // stopped holds nothing. The worker stays for the next pass: the pass
    // holds no more than its compressed workbook and the dump's bytes, and a
    // new worker would load and compile its code again.
    release() {
      return call('release').catch(() => {})
    },
  }
}

// One worker serves every pass; a worker that stopped is replaced on the
// next pass, one that cannot start is tried again.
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
      link ??= startWorker(createWorker, { what: 'backup worker', stoppedText: WORKER_STOPPED, onStopped: () => (link = null) })
      const opening = link
      try {
        const started = await opening
        return passRunner({ call: started.call, receive: handOver(started) }, true)
      } catch (err) {
        link = null
        log.warn('The backup worker could not start; the backup is built on the page:', err)
        return pageRunner()
      }
    },
  }
}

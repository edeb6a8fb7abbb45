// The two halves of a backup or restore worker: the worker says it is
// ready once it has loaded, then answers numbered calls, each under its id.
import { RequestError } from '../src/ledger/request.js'

const START_TIMEOUT_MS = 30000

export class WorkerNotStarted extends Error {}

// A step's fault as the page's own code would have thrown it: a failed
// ledger request is the same error the page's own request gives.
function stepError({ name, message, status, code }) {
  if (name === 'RequestError') return new RequestError(message, status, code)
  const err = new Error(message)
  if (name) err.name = name
  if (code !== undefined) err.code = code
  return err
}

// Starts a worker and resolves with its link once it is ready; rejects with
// WorkerNotStarted when it cannot start. `what` names it in those reasons,
// `stoppedText` is the error of the calls a stop leaves unanswered, and
// `onStopped` hears a worker that stopped by itself after its start.
export function startWorker(createWorker, { what, stoppedText, onStopped = () => {} }) {
  return new Promise((resolve, reject) => {
    let worker
    try {
      worker = createWorker()
    } catch (err) {
      reject(new WorkerNotStarted(String(err?.message ?? err)))
      return
    }
    const pending = new Map()
    let nextId = 1
    let started = false
    let ended = false
    const end = () => {
      if (ended) return
      ended = true
      clearTimeout(timer)
      worker.terminate()
      for (const { fail } of pending.values()) fail(new Error(stoppedText))
      pending.clear()
    }
    const notStarted = (why) => {
      end()
      reject(new WorkerNotStarted(why))
    }
    const stopped = (event) => {
      if (!started) return notStarted(event?.message || `the ${what} failed to load`)
      end()
      onStopped(event)
    }
    const timer = setTimeout(() => notStarted(`the ${what} did not start in time`), START_TIMEOUT_MS)
    const link = {
      // `onProgress` hears what the step reports on its way.
      call(op, args, { onProgress } = {}) {
        if (ended) return Promise.reject(new Error(stoppedText))
        const id = nextId++
        return new Promise((settle, fail) => {
          pending.set(id, { settle, fail, onProgress })
          worker.postMessage({ id, op, args })
        })
      },
      // A message that is not answered, its buffers handed over.
      post: (message, transfer) => worker.postMessage(message, transfer),
      end,
    }
    worker.onerror = stopped
    worker.onmessageerror = stopped
    worker.onmessage = ({ data }) => {
      if (!started) {
        if (data?.failed) notStarted(String(data.failed))
        else if (data?.ready) {
          started = true
          clearTimeout(timer)
          resolve(link)
        }
        return
      }
      const call = pending.get(data?.id)
      if (!call) return
      if ('progress' in data) {
        call.onProgress?.(data.progress)
        return
      }
      pending.delete(data.id)
      if (data.error) call.fail(stepError(data.error))
      else if ('rejected' in data) call.fail(data.rejected)
      else call.settle(data.value)
    }
  })
}

// The worker's half: runs the step a numbered call names, with its
// arguments and last a reporter of its progress, and answers under its id.
// A byte array is handed over; a plain value thrown (the host's own
// refusal) goes back as it is, an error as its parts.
export async function answerStep(port, steps, kind, { id, op, args = [] }) {
  try {
    if (!Object.hasOwn(steps, op)) throw new Error(`unknown ${kind} step ${op}`)
    const value = await steps[op](...args, { progress: (share) => port.postMessage({ id, progress: share }) })
    port.postMessage({ id, value }, value instanceof Uint8Array ? [value.buffer] : [])
  } catch (err) {
    if (!(err instanceof Error)) port.postMessage({ id, rejected: err })
    else port.postMessage({ id, error: { name: err.name, message: err.message, status: err.status, code: err.code } })
  }
}

// The heavy half of one backup pass, the same wherever it runs (the backup
// worker, or the page when no worker starts): read the bundle as it arrives,
// writing the orders' rows of the workbook on the way, finish the workbook,
// and make the command call. Only the bundle's outline goes back to the
// page; the data stays here until the pass is done.
import { createWorkbookWriter } from './workbook-writer.js'
import { backupCallBody, encodeBackupCall } from './command-body.js'
import { bundleOf, createBundleReader, sqlText } from './bundle-reader.js'
import { joinBytes } from './bytes.js'
import { callHost } from '../src/host/core.js'
import { answerJson, pipeBody } from '../src/ledger/request.js'
import { answerStep } from './worker-link.js'

// The bundle's meta, with its orders and SQL text replaced by empty ones of
// the same kind: the page judges the outline exactly as it would the bundle.
export function outlineOf(bundle) {
  const data = bundle?.data
  return {
    meta: bundle?.meta,
    data: data === undefined || data === null ? data : { orders: Array.isArray(data.orders) ? [] : null },
    sql: typeof bundle?.sql === 'string' ? '' : null,
  }
}

// `build`, when given, makes the workbook from the bundle read whole (into
// objects) instead; tests give a stand-in.
export function createPassSteps({ build = null } = {}) {
  let reader
  let writer
  let bundle
  let sqlJson // the dump as the JSON string bytes it came as, when it came as one
  let workbook // the workbook's bytes, as parts
  const reset = () => {
    writer = build ? null : createWorkbookWriter()
    reader = createBundleReader(writer ? { onOrders: (bytes) => writer.addOrders(bytes) } : {})
    bundle = null
    sqlJson = null
    workbook = null
  }
  reset()
  const sql = () => (sqlJson ? sqlText(sqlJson) : bundle?.sql)

  return {
    start: reset,
    release: reset,
    receive(chunk) {
      return reader.receive(chunk)
    },
    // The whole bundle request made here, so that not a byte of the
    // bundle passes through the page.
    async fetchBundle(request) {
      reset()
      return answerJson(request, async (answer) => {
        await pipeBody(answer, (chunk) => reader.receive(chunk))
        return this.finish()
      })
    },
    finish() {
      const read = reader.finish()
      reader = null
      ;({ bundle, sqlJson } = bundleOf(read))
      return outlineOf(bundle)
    },
    // Once the workbook is made, only the dump of the bundle is still needed.
    async buildWorkbook() {
      if (build) {
        const bytes = await build(bundle)
        workbook = [bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes)]
      } else {
        workbook = await writer.finish(bundle)
      }
      writer = null
      bundle = { sql: bundle?.sql }
    },
    // The two files of a browser download, made where the data is: the
    // page only hands them to the browser.
    sqlBlob(type) {
      return new Blob([String(sql() ?? '')], { type })
    },
    async workbookBlob(type) {
      if (!workbook) await this.buildWorkbook()
      return new Blob(workbook, { type })
    },
    // The last step of a pass: the body of save_backup_bundle; the pass
    // drops the bundle and the workbook.
    commandBody({ fileStem, retention }) {
      if (!workbook) throw new Error('备份工作簿尚未生成')
      const body = encodeBackupCall({ excelBytes: joinBytes(workbook), sql: bundle.sql, sqlJson, fileStem, retention })
      reset()
      return body
    },
    // The same call handed to the host's command from here, its body made
    // a part at a time as it is sent.
    async saveBundle({ fileStem, retention, host }) {
      if (!workbook) throw new Error('备份工作簿尚未生成')
      const body = backupCallBody({ excel: workbook, sql: bundle.sql, sqlJson, fileStem, retention })
      try {
        return await callHost(host, 'save_backup_bundle', body)
      } finally {
        reset()
      }
    },
  }
}

const OPS = ['start', 'release', 'fetchBundle', 'finish', 'buildWorkbook', 'sqlBlob', 'workbookBlob', 'commandBody', 'saveBundle']

// The worker's side of the pass: one message per step, answered under its
// id; chunks of the bundle arrive unanswered, in order, between start and
// finish, each read before the next (a step waits for the reading).
export function servePassSteps(port, steps = createPassSteps()) {
  let reading = Promise.resolve()
  const calls = Object.fromEntries(OPS.map((op) => [op, async (...args) => {
    if (op === 'finish') await reading
    return steps[op](...args)
  }]))
  port.onmessage = ({ data: message }) => {
    if (message.op === 'receive') reading = reading.then(() => steps.receive(message.chunk))
    else {
      if (message.op === 'start') reading = Promise.resolve()
      answerStep(port, calls, 'backup', message)
    }
  }
}

// The heavy half of one backup pass, the same wherever it runs (the backup
// worker, or the page when no worker starts): decode the bundle as it
// arrives, build the workbook, encode the command call. Only the bundle's
// outline goes back to the page; the data stays here until the pass is done.
import { createExcelBackup } from './excel-backup.js'
import { encodeBackupCall } from './command-body.js'
import { bundleOf, createBundleReader, sqlText } from './bundle-reader.js'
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

export function createPassSteps({ build = createExcelBackup } = {}) {
  let reader
  let bundle
  let sqlJson // the dump as the JSON string bytes it came as, when it came as one
  let workbook
  const reset = () => {
    reader = createBundleReader()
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
      reader.receive(chunk)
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
      workbook = await build(bundle)
      bundle = { sql: bundle?.sql }
    },
    // The two files of a browser download, made where the data is: the
    // page only hands them to the browser.
    sqlBlob(type) {
      return new Blob([String(sql() ?? '')], { type })
    },
    async workbookBlob(type) {
      if (!workbook) await this.buildWorkbook()
      return new Blob([workbook], { type })
    },
    // The last step of a pass: the body of save_backup_bundle; the pass
    // drops the bundle and the workbook.
    commandBody({ fileStem, retention }) {
      if (!workbook) throw new Error('备份工作簿尚未生成')
      const body = encodeBackupCall({ excelBytes: workbook, sql: bundle.sql, sqlJson, fileStem, retention })
      reset()
      return body
    },
    // The same body handed to the host's command from here.
    saveBundle({ fileStem, retention, host }) {
      return callHost(host, 'save_backup_bundle', this.commandBody({ fileStem, retention }))
    },
  }
}

const OPS = ['start', 'release', 'fetchBundle', 'finish', 'buildWorkbook', 'sqlBlob', 'workbookBlob', 'commandBody', 'saveBundle']

// The worker's side of the pass: one message per step, answered under its
// id; chunks of the bundle arrive unanswered, in order, between start and finish.
export function servePassSteps(port, steps = createPassSteps()) {
  const calls = Object.fromEntries(OPS.map((op) => [op, (...args) => steps[op](...args)]))
  port.onmessage = ({ data: message }) => {
    if (message.op === 'receive') steps.receive(message.chunk)
    else answerStep(port, calls, 'backup', message)
  }
}

// The heavy half of one backup pass, the same wherever it runs (the backup
// worker, or the page when no worker starts): read the bundle as it arrives,
// writing the orders' rows of the workbook on the way, finish the workbook,
// and make the command call. Only the bundle's outline goes back to the
// page; the data stays here until the pass is done.
import { createWorkbookWriter } from './workbook-writer.js'
import { backupCallBody, encodeBackupCall, framedCallBody } from './command-body.js'
import { createPacker } from './deflate-stream.js'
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
// objects) instead; tests give a stand-in. `yields`: whether reading a body
// gives other tasks their turns (on the page; a worker has nothing else to
// do, and a turn there waits for the clock).
// A pass for the host may pack its dump as it arrives (`packDump`, given
// when the bundle is read): the host takes it packed in a call frame, and
// the pass then holds a tenth of its bytes.
export function createPassSteps({ build = null, yields = true } = {}) {
  let reader
  let writer
  let bundle
  let sqlJson // the dump as the JSON string bytes it came as, when it came as one
  let packer // the dump being packed, when it is
  let sqlPacked // the packer holds the whole of the bundle's dump
  let workbook // the workbook's bytes, as parts
  const reset = ({ packDump = false } = {}) => {
    packer?.cancel()
    writer = build ? null : createWorkbookWriter()
    packer = packDump ? createPacker() : null
    reader = createBundleReader({
      ...(writer ? { onOrders: (bytes) => writer.addOrders(bytes) } : {}),
      ...(packer ? { onSql: (bytes) => packer.write(bytes) } : {}),
    })
    bundle = null
    sqlJson = null
    sqlPacked = false
    workbook = null
  }
  reset()
  const sql = () => {
    if (sqlPacked) throw new Error('备份数据已打包，无法另存')
    return sqlJson ? sqlText(sqlJson) : bundle?.sql
  }

  return {
    start: (options) => reset(options),
    release: () => reset(),
    receive(chunk) {
      return reader.receive(chunk)
    },
    // The whole bundle request made here, so that not a byte of the
    // bundle passes through the page.
    async fetchBundle(request, options) {
      reset(options)
      return answerJson(request, async (answer) => {
        await pipeBody(answer, (chunk) => reader.receive(chunk), { yields })
        return this.finish()
      })
    },
    finish() {
      const read = reader.finish()
      reader = null
      ;({ bundle, sqlJson, sqlPacked } = bundleOf(read))
      if (packer && !sqlPacked) {
        packer.cancel()
        packer = null
      }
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
      if (sqlPacked) throw new Error('备份数据已打包，无法另存')
      const body = encodeBackupCall({ excelBytes: joinBytes(workbook), sql: bundle.sql, sqlJson, fileStem, retention })
      reset()
      return body
    },
    // The same call handed to the host's command from here, its body made
    // a part at a time as it is sent: a call frame where the host takes
    // one, the call's JSON otherwise.
    async saveBundle({ fileStem, retention, host }) {
      try {
        if (!workbook) throw new Error('备份工作簿尚未生成')
        if (sqlPacked && !host.frameType) throw new Error('备份数据已打包，主程序无法接收')
        const packed = sqlPacked ? await packer.finish() : null
        packer = null
        const body = host.frameType
          ? framedCallBody({ type: host.frameType, excel: workbook, packed, sql: bundle.sql, sqlJson, fileStem, retention })
          : backupCallBody({ excel: workbook, sql: bundle.sql, sqlJson, fileStem, retention })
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
export function servePassSteps(port, steps = createPassSteps({ yields: false })) {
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

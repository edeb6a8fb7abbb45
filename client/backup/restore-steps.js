// The heavy half of an Excel restore, the same in the restore worker and on
// the page where no worker starts: read the workbook, then encode the body
// of the restore request. Only what the confirmation shows (the counts) and
// the encoded body leave it, so the payload never reaches the page.
import { parseExcelBackup } from './excel-restore.js'

export function restoreOf(payload) {
  const items = payload.orders.reduce((sum, order) => sum + (order.items?.length ?? 0), 0)
  return {
    counts: { customers: payload.customers.length, orders: payload.orders.length, items },
    // The request's body as the page's own request would send the payload.
    body: new TextEncoder().encode(JSON.stringify(payload)),
  }
}

// `options` choose the reader, for the benchmarks (see parseExcelBackup).
export async function readRestore(bytes, products, options) {
  return restoreOf(await parseExcelBackup(bytes, products, options))
}

// The worker's side: one picked file per message, answered with its counts
// and body (handed over, not copied), or the reader's fault.
export function serveRestore(port) {
  port.onmessage = async ({ data: { file, products } }) => {
    try {
      const { counts, body } = await readRestore(new Uint8Array(await file.arrayBuffer()), products)
      port.postMessage({ counts, body }, [body.buffer])
    } catch (err) {
      port.postMessage({ error: { name: err?.name, message: err?.message, code: err?.code } })
    }
  }
}

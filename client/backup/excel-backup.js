// Backup workbook writer: turns one backup bundle into the seven-sheet .xlsx
// that the restore reader takes back. It is loaded on first use (in the
// backup worker, or on the page). The backup pass gives the writer the
// bundle's bytes as they arrive (pass-steps.js); a bundle already read into
// objects goes through the same writer as its JSON text.
import { createWorkbookWriter } from './workbook-writer.js'
import { joinBytes } from './bytes.js'

const ORDERS_PER_BATCH = 500
const encoder = new TextEncoder()

export async function createExcelBackup(bundle) {
  const { meta, data } = bundle
  const { orders } = data
  const writer = createWorkbookWriter()
  const list = [...orders]
  for (let i = 0; i < list.length; i += ORDERS_PER_BATCH) {
    await writer.addOrders(encoder.encode(JSON.stringify(list.slice(i, i + ORDERS_PER_BATCH)).slice(1, -1)))
  }
  return joinBytes(await writer.finish({ meta, data }))
}

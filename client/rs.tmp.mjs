import { bundleParts } from '../bench/workbook-data.mjs'
import { createExcelBackup } from './backup/excel-backup.js'
import { parseExcelBackup } from './backup/excel-restore.js'
const n = Number(process.argv[2])
const p = bundleParts(n)
const bundle = JSON.parse(Buffer.concat([p.head('r1'), ...p.rest]).toString())
const wb = await createExcelBackup(bundle)
bundle.data.orders = null
global.gc?.()
const catalogue = bundle.data.products.map((x) => ({ ...x }))
let peak = 0; const iv = setInterval(() => { peak = Math.max(peak, process.memoryUsage().rss) }, 50)
const t = performance.now()
const payload = await parseExcelBackup(wb, catalogue)
console.log(n, 'restore parse', Math.round(performance.now() - t), 'ms', payload.orders.length, 'orders; peak rss', (peak / 1e6).toFixed(0), 'MB')
clearInterval(iv)

// Every workbook a shop may restore from gives back the ledger it was made
// from, field by field: the service's export of the whole ledger and this
// program's backup, each as written now and as an earlier version wrote it
// (workbooks/), and each saved again by LibreOffice and by openpyxl. The
// ledger's texts are those a round trip has got wrong before; what a
// spreadsheet program itself changes on saving, no reader can undo, and
// is written out below.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { readFile } from 'node:fs/promises'
import path from 'node:path'
import { ROOT, startLedger } from '../support/browser.js'
import { fillLedger, ledgerState } from './workbooks/fidelity-ledger.js'

const { parseExcelBackup } = await import(path.join(ROOT, 'client/backup/excel-restore.js'))
const { createExcelBackup } = await import(path.join(ROOT, 'client/backup/excel-backup.js'))

// Two ledgers: the service's export cannot yet carry a text that holds the
// workbook's escape itself, so its ledger has none.
const ledgers = {}

async function ledgerWith(literal) {
  const ledger = await startLedger({ port: 0 })
  const token = (await ledger.api('/api/auth/register', { method: 'POST', body: { username: 'admin', password: 'secret-1' } })).body.data.token
  const call = async (p, method = 'GET', body) => {
    const r = await ledger.api(p, { method, body, token })
    assert.ok(r.status < 300, `${method} ${p}: ${r.status} ${JSON.stringify(r.body).slice(0, 300)}`)
    return r.body.data
  }
  const get = async (p) => {
    const answer = await fetch(`${ledger.origin}${p}`, { headers: { Authorization: `Bearer ${token}` } })
    assert.equal(answer.status, 200, p)
    return new Uint8Array(await answer.arrayBuffer())
  }
  await fillLedger(call, { literal })
  return { ledger, call, get, expected: await ledgerState(call) }
}

before(async () => {
  ledgers.plain = await ledgerWith(false)
  ledgers.literal = await ledgerWith(true)
})

after(async () => {
  await Promise.all(Object.values(ledgers).map((l) => l.ledger.stop()))
})

// What each program's saving does to the texts of a ledger.
const UNCHANGED = (text) => text
// LibreOffice takes a CR before an LF as part of one line break.
const LIBREOFFICE = (text) => text.replaceAll('\r\n', '\n')
// openpyxl leaves a literal _xHHHH_ unescaped, so it reads back as what it names.
const OPENPYXL = (text) => text.replace(/_x([0-9A-Fa-f]{4})_/g, (_, hex) => String.fromCharCode(parseInt(hex, 16)))

function changedBy(change, state) {
  return {
    ...state,
    orders: state.orders.map((o) => ({ ...o, notes: change(o.notes) })),
    customers: state.customers.map((c) => ({ ...c, address: change(c.address), notes: change(c.notes) })),
    title: change(state.title),
  }
}

const fixture = (name) => async () => new Uint8Array(await readFile(path.join(ROOT, 'tests/backup/workbooks', name)))
const serviceExport = (l) => l.get('/api/export/excel?scope=all')
const programBackup = async (l) => createExcelBackup(JSON.parse(new TextDecoder().decode(await l.get('/api/backup/bundle'))))

const WORKBOOKS = [
  ['the service\'s export of the whole ledger, made now', 'plain', serviceExport, UNCHANGED],
  ['the service\'s export as an earlier version wrote it', 'plain', fixture('service-export.xlsx'), UNCHANGED],
  ['that export saved again by LibreOffice', 'plain', fixture('service-export-libreoffice.xlsx'), LIBREOFFICE],
  ['that export saved again by openpyxl', 'plain', fixture('service-export-openpyxl.xlsx'), OPENPYXL],
  ['this program\'s backup, made now', 'literal', programBackup, UNCHANGED],
  ['this program\'s backup as an earlier version wrote it', 'literal', fixture('program-backup.xlsx'), UNCHANGED],
  ['that backup saved again by LibreOffice', 'literal', fixture('program-backup-libreoffice.xlsx'), LIBREOFFICE],
  ['that backup saved again by openpyxl', 'literal', fixture('program-backup-openpyxl.xlsx'), OPENPYXL],
]

for (const [what, variant, bytesOf, change] of WORKBOOKS) {
  test(`${what} restores the ledger field by field`, async () => {
    const l = ledgers[variant]
    const payload = await parseExcelBackup(await bytesOf(l), await l.call('/api/products'))
    await l.call('/api/restore/excel', 'POST', payload)
    const restored = await ledgerState(l.call)
    const expected = changedBy(change, l.expected)
    for (const part of Object.keys(expected)) assert.deepEqual(restored[part], expected[part], part)
  })
}

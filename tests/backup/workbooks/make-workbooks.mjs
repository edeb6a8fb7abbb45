// Makes the workbooks of the restore fidelity test once, from the ledger of
// fidelity-ledger.js: the service's export of the whole ledger and this
// program's backup of it, and each saved again by LibreOffice and by
// openpyxl (python3-openpyxl), as a shop owner's spreadsheet program would.
// The ledger behind the service's export holds no literal escape, which
// the service does not write so that it reads back.
// Usage: node tests/backup/workbooks/make-workbooks.mjs   (after a build)
import { execFileSync } from 'node:child_process'
import { mkdtempSync, rmSync, writeFileSync, copyFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { startLedger, ROOT } from '../../support/browser.js'
import { fillLedger } from './fidelity-ledger.js'

const here = fileURLToPath(new URL('.', import.meta.url))
const { createExcelBackup } = await import(join(ROOT, 'client/backup/excel-backup.js'))

async function ledgerWith(literal) {
  const ledger = await startLedger({ port: 0 })
  const token = (await ledger.api('/api/auth/register', { method: 'POST', body: { username: 'admin', password: 'secret-1' } })).body.data.token
  const call = async (path, method = 'GET', body) => {
    const r = await ledger.api(path, { method, body, token })
    if (r.status >= 300) throw new Error(`${method} ${path}: ${r.status} ${JSON.stringify(r.body)}`)
    return r.body.data
  }
  await fillLedger(call, { literal })
  const get = async (path) => new Uint8Array(await (await fetch(`${ledger.origin}${path}`, { headers: { Authorization: `Bearer ${token}` } })).arrayBuffer())
  return { ledger, get }
}

const work = mkdtempSync(join(tmpdir(), 'quillory-make-workbooks-'))
try {
  const plain = await ledgerWith(false)
  writeFileSync(join(here, 'service-export.xlsx'), await plain.get('/api/export/excel?scope=all'))
  await plain.ledger.stop()
  const literal = await ledgerWith(true)
  const bundle = JSON.parse(new TextDecoder().decode(await literal.get('/api/backup/bundle')))
  writeFileSync(join(here, 'program-backup.xlsx'), await createExcelBackup(bundle))
  await literal.ledger.stop()

  for (const stem of ['service-export', 'program-backup']) {
    const source = join(here, `${stem}.xlsx`)
    execFileSync('libreoffice', [`-env:UserInstallation=file://${join(work, 'profile')}`, '--headless', '--convert-to', 'xlsx:Calc MS Excel 2007 XML', '--outdir', join(work, stem), source], { timeout: 180000 })
    copyFileSync(join(work, stem, `${stem}.xlsx`), join(here, `${stem}-libreoffice.xlsx`))
    execFileSync('/usr/bin/python3', ['-c', 'import sys, openpyxl; openpyxl.load_workbook(sys.argv[1]).save(sys.argv[2])', source, join(here, `${stem}-openpyxl.xlsx`)], { timeout: 180000 })
  }
  console.log('made the workbooks in', here)
} finally {
  rmSync(work, { recursive: true, force: true })
}

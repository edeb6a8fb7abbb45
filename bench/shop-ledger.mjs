// A ledger service filled with a shop's ledger of N orders (every sale kind,
// 500 customers, five years up to now: build/bench/quillory-shop-ledger),
// through the service's own Excel restore. The filled data folder is kept
// under build/bench-ledgers/ and copied for each start, so that a bench pays
// for the fill once.
import { execFileSync } from 'node:child_process'
import { cpSync, existsSync, mkdirSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { mkdtemp } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { BUILD, startLedger } from '../tests/support/browser.js'

export const ACCOUNT = { username: 'owner', password: 'bench-pass-1' }
const CACHE = join(BUILD, 'bench-ledgers')

async function fill(orders, folder) {
  const payload = execFileSync(join(BUILD, 'bench/quillory-shop-ledger'), [String(orders)], { maxBuffer: 1 << 30 })
  const ledger = await startLedger({ port: 0 })
  try {
    await ledger.api('/api/auth/register', { method: 'POST', body: ACCOUNT })
    const token = (await ledger.api('/api/auth/login', { method: 'POST', body: ACCOUNT })).body.data.token
    const answer = await fetch(`${ledger.origin}/api/restore/excel`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
      body: payload,
    })
    if (!answer.ok) throw new Error(`the restore of ${orders} orders failed: ${answer.status} ${(await answer.text()).slice(0, 200)}`)
    await ledger.stop({ keep: true })
    mkdirSync(CACHE, { recursive: true })
    cpSync(ledger.dataDir, folder, { recursive: true })
    writeFileSync(join(folder, '.filled'), String(orders))
  } finally {
    await ledger.stop()
  }
}

// Starts the service on a copy of the filled folder; options as startLedger's.
export async function startShopLedger(orders, options = {}) {
  const folder = join(CACHE, String(orders))
  if (!existsSync(join(folder, '.filled'))) {
    rmSync(folder, { recursive: true, force: true })
    process.stderr.write(`filling a ledger of ${orders} orders (kept in ${folder})...\n`)
    await fill(orders, folder)
  }
  const dataDir = await mkdtemp(join(tmpdir(), 'quillory-bench-ledger-'))
  for (const name of readdirSync(folder)) if (name !== '.filled') cpSync(join(folder, name), join(dataDir, name), { recursive: true })
  return startLedger({ ...options, dataDir })
}

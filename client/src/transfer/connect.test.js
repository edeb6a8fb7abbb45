import { describe, it, expect, afterEach } from 'vitest'
import { ref } from 'vue'
import { createAppCore } from '../app/appCore.js'
import { connectTransfer } from './connect.js'
import { SQL_RELOADS } from './transfer.js'

afterEach(() => {
  delete window.__QUILLORY_HOST__
  localStorage.clear()
})

const DUMP = '-- QUILLORY_SQL_BACKUP\n-- schema_version: 1\n'
const pick = (name, text) => ({ target: { files: [new File([text], name)], value: name } })

function wired() {
  const app = createAppCore({ win: window, api: { restoreSql: async () => ({ data: { counts: { orders: 1 } } }) } })
  const backup = { backupState: ref({ busy: false, error: '', path: '', lastSaved: '' }), updateBackupState() {} }
  let voidedOpen = true
  // a confirmation of another screen, wired before this one
  app.visibilityConfirmations.push({ isOpen: () => voidedOpen, close: () => { voidedOpen = false } })
  const transfer = connectTransfer(app, { backup, catalogue: [] })
  return { app, transfer, voidedOpen: () => voidedOpen }
}

describe('connectTransfer', () => {
  it('puts both restore confirmations before the other screens\u2019 on a visibility change', async () => {
    const { app, transfer, voidedOpen } = wired()
    await transfer.readSqlRestoreFile(pick('a.sql', DUMP))
    expect(transfer.state.sqlDialogOpen).toBe(true)
    await app.live.start()
    document.dispatchEvent(new Event('visibilitychange'))
    expect(transfer.state).toMatchObject({ sqlDialogOpen: false, pendingSqlRestore: null })
    expect(voidedOpen()).toBe(true)
    app.stopApp()
  })

  it('runs the loaders that the screens installed after it, then the auto-backup request', async () => {
    const { app, transfer } = wired()
    const calls = []
    for (const name of SQL_RELOADS) app.loaders[name] = async () => { calls.push(name) }
    window.__QUILLORY_HOST__ = {}
    app.hooks.requestAutoBackup = () => calls.push('autoBackup')
    await transfer.readSqlRestoreFile(pick('a.sql', DUMP))
    await transfer.confirmSqlRestore()
    expect(calls).toEqual([...SQL_RELOADS, 'autoBackup'])
    expect(app.notice.text).toBe('SQL 已恢复：1 笔订单')
  })
})

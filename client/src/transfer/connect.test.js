import { describe, it, expect, afterEach } from 'vitest'
import { reactive, ref } from 'vue'
import { createAppCore } from '../app/appCore.js'
import { SQL_RELOADS } from '../app/reloads.js'
import { fakeApi } from '../../test-support/fakes.js'
import { stubLoaders } from '../../test-support/app.js'
import { connect } from './connect.js'

afterEach(() => {
  delete window.__QUILLORY_HOST__
  localStorage.clear()
})

const DUMP = '-- QUILLORY_SQL_BACKUP\n-- schema_version: 1\n'
const pick = (name, text) => ({ target: { files: [new File([text], name)], value: name } })
const restoreSql = async () => ({ data: { counts: { orders: 1 } } })

describe('transfer connect', () => {
  it('closes both restore confirmations before the voided order\u2019s on a visibility change', async () => {
    const app = createAppCore({ win: window, api: fakeApi({ restoreSql }) })
    const { transfer, orders } = app.features
    orders.askRestoreOrder({ id: 3 })
    await transfer.readSqlRestoreFile(pick('a.sql', DUMP))
    expect(transfer.state.sqlDialogOpen).toBe(true)
    await app.live.start()
    document.dispatchEvent(new Event('visibilitychange'))
    expect(transfer.state).toMatchObject({ sqlDialogOpen: false, pendingSqlRestore: null })
    expect(orders.state.restoreOpen).toBe(true)
    app.stopApp()
  })

  it('runs the loaders of an SQL restore, then the auto-backup request', async () => {
    const calls = []
    const features = [
      ['sales', () => ({ context: reactive({ catalogue: [] }) })],
      ['autoBackup', () => ({
        context: reactive({ backupState: ref({ busy: false, error: '', path: '', lastSaved: '' }), updateBackupState() {} }),
        hooks: { requestAutoBackup: () => calls.push('autoBackup') },
      })],
      ['transfer', connect],
      stubLoaders({ calls }),
    ]
    const app = createAppCore({ win: window, api: { restoreSql }, features })
    const { transfer } = app.features
    window.__QUILLORY_HOST__ = {}
    await transfer.readSqlRestoreFile(pick('a.sql', DUMP))
    await transfer.confirmSqlRestore()
    expect(calls).toEqual([...SQL_RELOADS, 'autoBackup'])
    expect(app.notice.text).toBe('SQL 已恢复：1 笔订单')
  })
})

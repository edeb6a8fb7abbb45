// The sales feature connected to a fake App, for the sales unit tests.
import { connect } from '../src/sales/connect.js'
import { fakeApi } from './fakes.js'

export { deferred, fakeApi, flush } from './fakes.js'

// The parts of App the sales feature uses, recording what it does to them.
export function fakeApp(api, events = {}, now = '2025-03-04T09:30') {
  return {
    ledgerApi: api,
    notify: (text, color = 'success') => events.notices?.push([text, color]),
    requestAutoBackup: () => { events.backups = (events.backups ?? 0) + 1 },
    currentSaleTime: () => now,
    formatMoney: (v) => `¥${Number(v ?? 0)}`,
    setDataSource: (v) => { events.dataSource = v },
    navigation: {
      navigate: (id) => events.navigated?.push(id),
      showHistory: () => { events.shownHistory = (events.shownHistory ?? 0) + 1 },
    },
  }
}

export function makeSales(answers = {}, extra = {}) {
  const api = fakeApi(answers)
  const notices = []
  const events = { backups: 0, shownHistory: 0, dataSource: 'offline', notices, navigated: [] }
  const part = connect(fakeApp(api, events, extra.now))
  return { sales: part.context, part, api, notices, events }
}

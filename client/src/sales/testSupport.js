// Small helpers of the sales unit tests.
import { useSales } from './useSales.js'

export function deferred() {
  let resolve, reject
  const promise = new Promise((res, rej) => { resolve = res; reject = rej })
  return { promise, resolve, reject }
}

// A fake ledgerApi recording every call; `answers[method]` may be a value,
// a function of the arguments, or absent (answers {data: []}).
export function fakeApi(answers = {}) {
  const calls = []
  const api = new Proxy({}, {
    get(_, method) {
      if (method === 'calls') return calls
      return async (...args) => {
        calls.push([method, ...args])
        const answer = answers[method]
        if (typeof answer === 'function') return answer(...args)
        if (answer instanceof Error) throw answer
        return answer ?? { data: [] }
      }
    },
  })
  return api
}

export function makeSales(answers = {}, extra = {}) {
  const api = fakeApi(answers)
  const notices = []
  const events = { backups: 0, shownHistory: 0, dataSource: 'offline' }
  const sales = useSales({
    ledgerApi: api,
    notify: (text, color = 'success') => notices.push([text, color]),
    requestAutoBackup: () => { events.backups += 1 },
    currentSaleTime: () => extra.now ?? '2025-03-04T09:30',
    formatMoney: (v) => `¥${Number(v ?? 0)}`,
    setDataSource: (v) => { events.dataSource = v },
    showHistory: () => { events.shownHistory += 1 },
    navigate: () => {},
  })
  return { sales, api, notices, events }
}

export const flush = () => new Promise((r) => setTimeout(r, 0))

// Small helpers of the client's unit tests.

export function deferred() {
  let resolve, reject
  const promise = new Promise((res, rej) => { resolve = res; reject = rej })
  return { promise, resolve, reject }
}

export const flush = () => new Promise((r) => setTimeout(r, 0))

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

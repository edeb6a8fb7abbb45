import { describe, it, expect } from 'vitest'
import { useOperationLogs } from './useOperationLogs.js'

function makeLogs(answer) {
  const notices = []
  const asked = []
  const api = {
    operationLogs: async (params) => {
      asked.push(params)
      if (answer instanceof Error || (answer && answer.fail)) throw answer
      return answer
    },
  }
  const logs = useOperationLogs({ ledgerApi: api, notify: (text, color) => notices.push([text, color]) })
  return { logs, notices, asked }
}

describe('loading the operation log', () => {
  it('asks for one page of 100 and shows it in the service order', async () => {
    const entries = Array.from({ length: 100 }, (_, i) => ({ id: 100 - i }))
    const { logs, asked } = makeLogs({ data: entries })
    const pending = logs.loadOperationLogs()
    expect(logs.state.operationLogsLoading).toBe(true)
    await pending
    expect(asked).toEqual([{ page_size: 100 }])
    expect(logs.state.operationLogEntries.map((e) => e.id)).toEqual(entries.map((e) => e.id))
    expect(logs.rows).toHaveLength(100)
    expect(logs.state.operationLogsLoading).toBe(false)
  })

  it('empties the list without a notice when data is not a list', async () => {
    const { logs, notices } = makeLogs({ data: { items: [] } })
    logs.state.operationLogEntries = [{ id: 1 }]
    await logs.loadOperationLogs()
    expect(logs.state.operationLogEntries).toEqual([])
    expect(notices).toEqual([])
  })

  it.each([
    [new Error('会话已过期'), '会话已过期'],
    [{ fail: true }, '读取操作记录失败'],
  ])('keeps the list and reports %s', async (error, text) => {
    const { logs, notices } = makeLogs(error)
    logs.state.operationLogEntries = [{ id: 1 }]
    await expect(logs.loadOperationLogs()).resolves.toBeUndefined()
    expect(logs.state.operationLogEntries).toEqual([{ id: 1 }])
    expect(notices).toEqual([[text, 'error']])
    expect(logs.state.operationLogsLoading).toBe(false)
  })
})

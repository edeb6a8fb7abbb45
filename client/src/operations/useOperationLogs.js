// The operation log: one page of entries as the service sends it.
import { computed, getCurrentInstance, inject, provide, reactive } from 'vue'
import { entryTexts } from './operationTexts.js'

const OPERATIONS_KEY = Symbol('quillory-operation-logs')

export function useOperationLogsContext() {
  return inject(OPERATIONS_KEY)
}

export const OPERATION_LOG_PAGE_SIZE = 100

export function createOperationLogs({ ledgerApi, notify }) {
  const state = reactive({ operationLogEntries: [], operationLogsLoading: false })
  const rows = computed(() => state.operationLogEntries.map((entry, index) => ({ key: index, ...entryTexts(entry) })))

  // Never rejects: a failure is reported and the list kept.
  async function loadOperationLogs() {
    state.operationLogsLoading = true
    try {
      const answer = await ledgerApi.operationLogs({ page_size: OPERATION_LOG_PAGE_SIZE })
      state.operationLogEntries = Array.isArray(answer?.data) ? answer.data : []
    } catch (error) {
      notify(error?.message || '读取操作记录失败', 'error')
    } finally {
      state.operationLogsLoading = false
    }
  }

  const logs = { state, rows, loadOperationLogs }
  if (getCurrentInstance()) provide(OPERATIONS_KEY, logs)
  return logs
}

export function connectOperationLogs(app) {
  const logs = createOperationLogs({ ledgerApi: app.ledgerApi, notify: app.notify })
  app.loaders.loadOperationLogs = logs.loadOperationLogs
  return logs
}

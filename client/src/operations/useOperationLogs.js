// The operation log: one page of entries as the service sends it.
import { computed, reactive } from 'vue'
import { useFeatureContext } from '../app/context.js'
import { entryTexts } from './operationTexts.js'

export const useOperationLogsContext = () => useFeatureContext('operations')

export const OPERATION_LOG_PAGE_SIZE = 100

export function useOperationLogs({ ledgerApi, notify }) {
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

  return reactive({ state, rows, loadOperationLogs })
}

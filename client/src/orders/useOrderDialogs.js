// State and actions of the order dialogs (detail, edit, void) and of the
// voided orders list with its restore confirmation.
import { reactive } from 'vue'
import { readOrder } from '../ledger/records.js'
import { voidedOrdersOf } from '../ledger/answers.js'
import { normaliseOrder } from '../sales/salesRecords.js'
import { isEmptyValue, sameId } from '../sales/numbers.js'
import {
  applyBrickPrice, applyProductChange, buildUpdatePayload, checkEditDraft, clearEditLine, editDraftOf, newEditItem,
} from './editDraft.js'

const messageOf = (error, fallback) => (error && error.message) || fallback

// Deps: ledgerApi, notify, requestAutoBackup, catalogue(), customers(),
// brickSpecs(), loadOrders(), loadDashboard().
export function useOrderDialogs(deps) {
  const { ledgerApi, notify } = deps
  const catalogue = () => deps.catalogue?.() ?? []
  const requestAutoBackup = () => deps.requestAutoBackup?.()
  const state = reactive({
    detailOpen: false,
    detailLoading: false,
    detailOrder: null,
    editOpen: false,
    editSaving: false,
    editDraft: null,
    voidOpen: false,
    voidTarget: null,
    voiding: false,
    restoreOpen: false,
    restoreTarget: null,
    restoring: false,
    voidedOrders: [],
    voidedLoading: false,
  })

  async function openOrderDetail(row) {
    const id = row?.orderId
    if (isEmptyValue(id)) return
    state.detailLoading = true
    state.detailOpen = true
    try {
      state.detailOrder = normaliseOrder(await ledgerApi.order(id), deps.customers?.() ?? [])
    } catch (error) {
      state.detailOpen = false
      notify(messageOf(error, '读取订单详情失败，请稍后重试'), 'error')
    } finally {
      state.detailLoading = false
    }
  }

  function closeOrderDetail() {
    state.detailOpen = false
  }

  async function openOrderEdit(row) {
    const id = row?.orderId
    if (isEmptyValue(id)) return
    state.editSaving = false
    try {
      state.editDraft = editDraftOf(readOrder(await ledgerApi.order(id)))
      state.editOpen = true
    } catch (error) {
      notify(messageOf(error, '读取订单失败，请稍后重试'), 'error')
    }
  }

  function editFromDetail() {
    const order = state.detailOrder
    state.detailOpen = false
    return openOrderEdit({ orderId: order?.id })
  }

  function closeOrderEdit() {
    state.editOpen = false
  }

  function addEditItem() {
    if (state.editDraft) state.editDraft.items.push(newEditItem(catalogue()))
  }

  function removeEditItem(index) {
    const items = state.editDraft?.items
    if (items && items.length > 1) items.splice(index, 1)
  }

  const onEditProductChange = (line) => applyProductChange(line, catalogue())
  const onEditModeChange = (line) => clearEditLine(line)
  const matchEditBrickPrice = (line) => applyBrickPrice(line, catalogue(), deps.brickSpecs?.() ?? [])

  async function saveOrderEdit() {
    const draft = state.editDraft
    if (!draft || state.editSaving) return
    const problem = checkEditDraft(draft, catalogue())
    if (problem) {
      notify(problem, 'error')
      return
    }
    state.editSaving = true
    try {
      await ledgerApi.updateOrder(draft.id, buildUpdatePayload(draft, catalogue()))
      requestAutoBackup()
      state.editOpen = false
      await deps.loadOrders()
      notify('销售记录已更新')
    } catch (error) {
      notify(messageOf(error, '销售记录更新失败，请稍后重试'), 'error')
    } finally {
      state.editSaving = false
    }
  }

  function askVoidOrder(row) {
    if (isEmptyValue(row?.orderId)) return
    state.voidTarget = row
    state.voidOpen = true
  }

  function cancelVoid() {
    state.voidOpen = false
    state.voidTarget = null
  }

  async function confirmVoidOrder() {
    const id = state.voidTarget?.orderId
    if (isEmptyValue(id) || state.voiding) return
    state.voiding = true
    try {
      await ledgerApi.voidOrder(id)
      cancelVoid()
      await deps.loadOrders()
      if (state.detailOrder && sameId(state.detailOrder.id, id)) state.detailOpen = false
      requestAutoBackup()
      notify('销售记录已作废')
    } catch (error) {
      notify(messageOf(error, '销售记录作废失败，请稍后重试'), 'error')
    } finally {
      state.voiding = false
    }
  }

  // Reports its own failure and never rejects.
  async function loadVoidedOrders() {
    state.voidedLoading = true
    try {
      const answer = await ledgerApi.orders({ status: 'cancelled', page_size: 100, include_items: true })
      state.voidedOrders = voidedOrdersOf(answer).map((o) => normaliseOrder(o, deps.customers?.() ?? []))
    } catch (error) {
      notify(messageOf(error, '读取作废订单失败'), 'error')
    } finally {
      state.voidedLoading = false
    }
  }

  function askRestoreOrder(order) {
    state.restoreTarget = order
    state.restoreOpen = true
  }

  function cancelRestore() {
    state.restoreOpen = false
    state.restoreTarget = null
  }

  async function confirmRestoreOrder() {
    const id = state.restoreTarget?.id
    if (isEmptyValue(id) || state.restoring) return
    state.restoring = true
    try {
      await ledgerApi.restoreOrder(id)
      cancelRestore()
      await Promise.all([loadVoidedOrders(), deps.loadOrders(), deps.loadDashboard()])
      requestAutoBackup()
      notify('订单已恢复到销售记录')
    } catch (error) {
      notify(messageOf(error, '恢复订单失败'), 'error')
    } finally {
      state.restoring = false
    }
  }

  return reactive({
    state,
    openOrderDetail,
    closeOrderDetail,
    editFromDetail,
    openOrderEdit,
    closeOrderEdit,
    addEditItem,
    removeEditItem,
    onEditProductChange,
    onEditModeChange,
    matchEditBrickPrice,
    saveOrderEdit,
    askVoidOrder,
    cancelVoid,
    confirmVoidOrder,
    loadVoidedOrders,
    askRestoreOrder,
    cancelRestore,
    confirmRestoreOrder,
    catalogue,
    customers: () => deps.customers?.() ?? [],
  })
}

// The customer list, its search and the customer dialog.
import { computed, reactive } from 'vue'
import { sameId } from './numbers.js'
import { customersOf, dataOrAnswer } from '../ledger/answers.js'

export function toCustomerEntry(customer) {
  const lastSale = customer.last_sale || (typeof customer.updated_at === 'string' ? customer.updated_at.slice(0, 10) : '')
  return { ...customer, total: customer.total || 0, lastSale }
}

export const customerListOf = customersOf

export function searchCustomers(list, search) {
  const needle = String(search ?? '').trim().toLowerCase()
  if (!needle) return list
  return list.filter((c) => [c.name ?? '', c.phone ?? '', c.address ?? ''].join(' ').toLowerCase().includes(needle))
}

// Deps: ledgerApi, notify, requestAutoBackup, salesRows() (the held rows),
// chosenCustomer: { get(), set(id) } of the order entry form, onApiData().
export function useCustomers(deps) {
  const { ledgerApi, notify, requestAutoBackup, salesRows, chosenCustomer, onApiData = () => {} } = deps
  const state = reactive({
    customers: [],
    customerSearch: '',
    dialogOpen: false,
    editingId: null,
    form: { name: '', phone: '', address: '', notes: '' },
    busy: false,
  })

  async function loadCustomers() {
    const answer = await ledgerApi.customers({ page_size: 100 })
    state.customers = customerListOf(answer).map(toCustomerEntry)
    onApiData()
  }

  function openCustomerDialog(customer) {
    state.editingId = customer ? customer.id : null
    state.form = {
      name: customer?.name ?? '',
      phone: customer?.phone ?? '',
      address: customer?.address ?? '',
      notes: customer?.notes ?? '',
    }
    state.dialogOpen = true
    setTimeout(() => {
      if (state.dialogOpen && typeof document !== 'undefined') document.activeElement?.blur?.()
    }, 0)
  }

  async function saveCustomer() {
    const name = String(state.form.name ?? '').trim()
    if (!name) {
      notify('请填写客户名称', 'error')
      return
    }
    const editing = state.editingId !== null && state.editingId !== undefined
    state.busy = true
    const body = { name, phone: state.form.phone, address: state.form.address, notes: state.form.notes }
    try {
      if (editing) {
        const id = state.editingId
        const updated = dataOrAnswer(await ledgerApi.updateCustomer(id, body))
        const index = state.customers.findIndex((c) => sameId(c.id, id))
        const old = index >= 0 ? state.customers[index] : null
        const entry = { ...(old ?? {}), ...updated, total: old?.total ?? 0, lastSale: old?.lastSale ?? '' }
        if (index >= 0) state.customers.splice(index, 1, entry)
        if (sameId(chosenCustomer.get(), id)) chosenCustomer.set(entry.id)
        state.dialogOpen = false
        requestAutoBackup()
        notify('客户信息已更新')
      } else {
        const created = dataOrAnswer(await ledgerApi.createCustomer(body))
        const entry = {
          ...created,
          total: 0,
          lastSale: typeof created?.updated_at === 'string' ? created.updated_at.slice(0, 10) : '',
        }
        state.customers.unshift(entry)
        chosenCustomer.set(entry.id)
        state.dialogOpen = false
        onApiData()
        requestAutoBackup()
        notify('客户已新增并选中')
      }
    } catch (error) {
      notify(error?.message || (editing ? '编辑客户失败，请稍后重试' : '新增客户失败，请确认服务已启动'), 'error')
    } finally {
      state.busy = false
    }
  }

  async function removeCustomer(customer) {
    const id = customer?.id
    if (id === undefined || id === null || id === '' || id === 0) return
    if (salesRows().some((row) => row.customerName === customer.name)) {
      notify('该客户已有销售订单，不能删除；可编辑客户信息', 'warning')
      return
    }
    if (!window.confirm(`确定删除客户“${customer.name}”吗？`)) return
    state.busy = true
    try {
      await ledgerApi.deleteCustomer(id)
      state.customers = state.customers.filter((c) => !sameId(c.id, id))
      if (sameId(chosenCustomer.get(), id)) chosenCustomer.set('')
      requestAutoBackup()
      notify('客户已删除')
    } catch (error) {
      notify(error?.message || '删除客户失败，请稍后重试', 'error')
    } finally {
      state.busy = false
    }
  }

  const shownCustomers = computed(() => searchCustomers(state.customers, state.customerSearch))

  return reactive({ state, shownCustomers, loadCustomers, openCustomerDialog, saveCustomer, removeCustomer })
}

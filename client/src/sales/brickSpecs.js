import { reactive } from 'vue'
import { BRICK_PRODUCTS } from './catalogue.js'
import { isEmptyValue, readNumber } from './numbers.js'
import { brickSpecsOf } from '../ledger/answers.js'

// The first row of the product's code whose range holds q; a null maximum
// has no upper bound. Rows are taken in the service's order.
export function matchBrickRow(specs, code, quantity) {
  const q = Number(quantity)
  if (!Array.isArray(specs) || Number.isNaN(q)) return null
  for (const row of specs) {
    if (row.product_code !== code) continue
    if (q < Number(row.min_quantity)) continue
    const max = row.max_quantity
    if (max !== null && max !== undefined && q > Number(max)) continue
    return row
  }
  return null
}

export function matchBrickPrice(specs, code, quantity) {
  const row = matchBrickRow(specs, code, quantity)
  return row ? Number(row.unit_price) : null
}

export function brickRangeText(row) {
  if (!row) return ''
  const max = row.max_quantity
  return `${row.min_quantity}-${max === null || max === undefined ? '以上' : max} 块`
}

export function emptyDraft() {
  return Object.fromEntries(BRICK_PRODUCTS.map((p) => [p.code, []]))
}

export function draftFromRows(rows) {
  const draft = emptyDraft()
  for (const { code } of BRICK_PRODUCTS) {
    draft[code] = (Array.isArray(rows) ? rows : []).filter((r) => r.product_code === code).map((r) => ({ ...r }))
  }
  return draft
}

export function newDraftRow() {
  return { min_quantity: '', max_quantity: '', unit_price: '' }
}

export function serialiseDraft(draft) {
  return JSON.stringify(draft)
}

// Answers the rows to send, or throws with the message of the first bad field.
export function validateBrickSpecs(draft) {
  const rows = []
  for (const { code, name } of BRICK_PRODUCTS) {
    const list = draft?.[code] ?? []
    list.forEach((row, index) => {
      const fail = (text) => {
        throw new Error(`${name}第 ${index + 1} 个区间：${text}`)
      }
      const min = readNumber(row.min_quantity)
      if (!Number.isInteger(min) || min < 1) fail('最小块数必须是正整数')
      let max = null
      if (!isEmptyValue(row.max_quantity)) {
        max = readNumber(row.max_quantity)
        if (!Number.isInteger(max) || max < min) fail('最大块数不能小于最小块数')
      }
      const price = isEmptyValue(row.unit_price) ? Number.NaN : readNumber(row.unit_price)
      if (!Number.isFinite(price) || price < 0) fail('请填写有效单价')
      rows.push({ product_code: code, min_quantity: min, max_quantity: max, unit_price: price })
    })
  }
  return rows
}

// The brick price store: rows from the service, the draft being edited and
// a sequence so that the latest started load or save wins.
export function useBrickSpecs(api) {
  const state = reactive({
    brickSpecs: [],
    brickSpecDraft: emptyDraft(),
    brickSpecSaving: false,
    brickSpecError: '',
  })
  let baseline = serialiseDraft(state.brickSpecDraft)
  let sequence = 0

  function fill(rows) {
    state.brickSpecDraft = draftFromRows(rows)
    baseline = serialiseDraft(state.brickSpecDraft)
  }

  async function loadBrickSpecs() {
    if (state.brickSpecSaving) return
    const mine = ++sequence
    try {
      const rows = brickSpecsOf(await api.brickSpecs())
      if (mine !== sequence) return
      state.brickSpecs = rows
      if (serialiseDraft(state.brickSpecDraft) === baseline) fill(rows)
    } catch (error) {
      if (mine !== sequence) return
      state.brickSpecError = error?.message || '商品规格加载失败'
    }
  }

  async function saveBrickSpecs() {
    if (state.brickSpecSaving) return false
    state.brickSpecError = ''
    state.brickSpecSaving = true
    sequence += 1
    const taken = serialiseDraft(state.brickSpecDraft)
    try {
      const specs = validateBrickSpecs(state.brickSpecDraft)
      const rows = brickSpecsOf(await api.saveBrickSpecs(specs))
      state.brickSpecs = rows
      if (serialiseDraft(state.brickSpecDraft) === taken) fill(rows)
      else baseline = serialiseDraft(draftFromRows(rows))
      return true
    } catch (error) {
      state.brickSpecError = error?.message || '商品规格保存失败'
      return false
    } finally {
      state.brickSpecSaving = false
    }
  }

  function addBrickSpecRow(code) {
    state.brickSpecDraft[code].push(newDraftRow())
  }

  function removeBrickSpecRow(code, index) {
    state.brickSpecDraft[code].splice(index, 1)
  }

  function findBrickRow(code, quantity) {
    return matchBrickRow(state.brickSpecs, code, quantity)
  }

  return reactive({ state, loadBrickSpecs, saveBrickSpecs, addBrickSpecRow, removeBrickSpecRow, findBrickRow })
}

// The save button: reports through the notice and asks for a backup on success.
export function createBrickSpecSaveAction(store, { notify, requestAutoBackup }) {
  return async function saveBrickSpecSettings() {
    if (store.state.brickSpecSaving) return
    if (await store.saveBrickSpecs()) {
      requestAutoBackup()
      notify('商品规格已保存')
    } else {
      notify(store.state.brickSpecError, 'error')
    }
  }
}

// Where each caller takes its payload from a success answer.

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v)

// `data`, else the whole answer (dashboard, settings, customers written,
// Excel restore counts).
export function dataOrAnswer(answer) {
  return answer?.data !== undefined && answer?.data !== null ? answer.data : answer
}

export function authStatusOf(answer) {
  if (!isObject(answer?.data)) throw new Error('登录状态无效')
  return answer.data
}

export function tokenOf(answer) {
  return answer?.data?.token
}

export function productsOf(answer) {
  if (Array.isArray(answer?.data)) return answer.data
  if (Array.isArray(answer?.products)) return answer.products
  return []
}

export function customersOf(answer) {
  for (const list of [answer?.data, answer?.customers, answer?.data?.customers]) {
    if (Array.isArray(list)) return list
  }
  return []
}

export function ordersOf(answer) {
  if (Array.isArray(answer?.data)) return answer.data
  if (Array.isArray(answer?.orders)) return answer.orders
  return []
}

export function voidedOrdersOf(answer) {
  return Array.isArray(answer?.data) ? answer.data : []
}

export function operationLogsOf(answer) {
  return Array.isArray(answer?.data) ? answer.data : []
}

export function recommendationOf(answer) {
  const inner = answer?.data?.recommendation
  if (inner !== undefined && inner !== null) return inner
  return answer?.recommendation ?? null
}

// Brick price rows must come as an array under `data`.
export function brickSpecsOf(answer) {
  if (!Array.isArray(answer?.data)) throw new Error('商品规格响应异常，请重试')
  return answer.data
}

export function sqlRestoreCountsOf(answer) {
  return answer?.data?.counts
}

// Money text of every screen: "¥", zh-CN grouping, 0 to 2 decimals.
const money = new Intl.NumberFormat('zh-CN', { minimumFractionDigits: 0, maximumFractionDigits: 2 })

export function formatMoney(value) {
  const n = Number(value ?? 0)
  return `¥${money.format(Number.isFinite(n) ? n : 0)}`
}

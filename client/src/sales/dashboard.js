// The dashboard's four figures: the service's summary when one is loaded,
// else worked out from the rows and customers the client holds.
import { computed, reactive } from 'vue'
import { readNumberOr0 } from './numbers.js'
import { dataOrAnswer } from '../ledger/answers.js'

const TON_NOTE = '砂石按 1 方 = 1.5 吨'

export function dashboardCards({ summary, rows, customers, today, formatMoney, formatNumber = (n) => n.toLocaleString() }) {
  const customerCard = { label: '累计客户', value: String(customers.length), note: '持续合作客户', icon: 'fa-users', color: 'warning' }
  if (summary) {
    const day = summary.today ?? {}
    const month = summary.month ?? {}
    return [
      { label: '今日销售额', value: formatMoney(day.sales_amount), note: `${day.order_count ?? 0} 笔成交`, icon: 'fa-coins', color: 'primary' },
      { label: '今日出货量', value: `${readNumberOr0(day.aggregate_converted_ton ?? 0).toFixed(1)} 吨`, note: TON_NOTE, icon: 'fa-truck-fast', color: 'success' },
      customerCard,
      { label: '本月成交笔数', value: String(month.order_count ?? 0), note: `本月销售额 ${formatMoney(month.sales_amount)}`, icon: 'fa-receipt', color: 'secondary' },
    ]
  }
  const todays = rows.filter((row) => typeof row.soldAt === 'string' && row.soldAt.startsWith(today))
  const total = todays.reduce((sum, row) => sum + readNumberOr0(row.total), 0)
  const tons = todays.reduce((sum, row) => sum + readNumberOr0(row.convertedTons), 0)
  return [
    { label: '今日销售额', value: `¥${formatNumber(total)}`, note: `${todays.length} 笔成交`, icon: 'fa-coins', color: 'primary' },
    { label: '今日出货量', value: `${tons.toFixed(1)} 吨`, note: TON_NOTE, icon: 'fa-truck-fast', color: 'success' },
    customerCard,
    { label: '本月成交笔数', value: String(rows.length), note: '中心服务未连接，未显示中心统计', icon: 'fa-receipt', color: 'secondary' },
  ]
}

// Deps: rows() and customers() the client holds, currentSaleTime, formatMoney.
export function useDashboard(ledgerApi, { rows, customers, currentSaleTime, formatMoney }) {
  const state = reactive({ dashboardSummary: null })
  async function loadDashboard() {
    const answer = await ledgerApi.dashboard()
    state.dashboardSummary = dataOrAnswer(answer)
  }
  const cards = computed(() =>
    dashboardCards({
      summary: state.dashboardSummary,
      rows: rows(),
      customers: customers(),
      today: currentSaleTime().slice(0, 10),
      formatMoney,
    }),
  )
  return reactive({ state, cards, loadDashboard })
}

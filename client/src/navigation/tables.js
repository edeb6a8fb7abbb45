// Navigation entries of both layouts.

export const desktopNavigation = [
  { id: 'dashboard', label: '仪表盘', icon: 'fa-chart-line' },
  { id: 'sale', label: '销售记账', icon: 'fa-pen-to-square' },
  { id: 'history', label: '销售记录', icon: 'fa-clock-rotate-left' },
  { id: 'operations', label: '操作记录', icon: 'fa-list-check' },
  { id: 'customers', label: '客户管理', icon: 'fa-users' },
  { id: 'settings', label: '系统配置', icon: 'fa-gear' },
]

export const defaultMenuIcons = Object.fromEntries(desktopNavigation.map((e) => [e.id, e.icon]))

export const bottomNavigation = [
  { id: 'sale', label: '记账' },
  { id: 'history', label: '记录' },
  { id: 'customers', label: '管理' },
]

export const VIEW_IDS = desktopNavigation.map((e) => e.id)
export const BOTTOM_IDS = bottomNavigation.map((e) => e.id)

export const isViewId = (id) => VIEW_IDS.includes(id)
export const isBottomId = (id) => BOTTOM_IDS.includes(id)

export const managementSections = [
  { id: 'customers', icon: 'fa-users', title: '客户管理', subtitle: '新增、编辑、删除客户' },
  { id: 'system-settings', icon: 'fa-gear', title: '系统设置', subtitle: '应用标题与品牌图标' },
  { id: 'menu-settings', icon: 'fa-bars-staggered', title: '菜单设置', subtitle: '自定义导航菜单图标' },
  { id: 'brick-specs', icon: 'fa-tags', title: '商品规格配置', subtitle: '砖类数量区间与单价' },
  { id: 'backup-restore', icon: 'fa-file-excel', title: '备份与恢复', subtitle: '导出 Excel、全量备份和恢复' },
  { id: 'voided-orders', icon: 'fa-ban', title: '作废订单', subtitle: '查看并恢复已作废的订单' },
  { id: 'operation-logs', icon: 'fa-list-check', title: '操作记录', subtitle: '查看订单的操作人、动作与时间' },
]

export const SECTION_IDS = ['menu', ...managementSections.map((s) => s.id)]
export const isSectionId = (id) => SECTION_IDS.includes(id)

export const settingsTabs = [
  { id: 'general', label: '系统设置', icon: 'fa-sliders' },
  { id: 'menu', label: '菜单设置', icon: 'fa-bars-staggered' },
  { id: 'brick-specs', label: '商品规格配置', icon: 'fa-tags' },
  { id: 'backup-restore', label: '备份与恢复', icon: 'fa-file-excel' },
  { id: 'voided-orders', label: '作废订单', icon: 'fa-ban' },
]

const sectionHeads = {
  customers: ['客户管理', '维护客户资料，编辑客户信息。'],
  'system-settings': ['系统设置', '配置应用标题与品牌图标。'],
  'menu-settings': ['菜单设置', '配置桌面侧边栏和移动底部导航图标。'],
  'brick-specs': ['商品规格配置', '按商品设置砖类数量区间和单价。'],
  'backup-restore': ['备份与恢复', '导出 Excel 或从备份恢复数据。'],
  'voided-orders': ['作废订单', '查看并恢复已作废的订单。'],
  'operation-logs': ['操作记录', '追溯订单的每次关键操作。'],
  menu: ['管理', '选择要管理的功能。'],
}

// The narrow layout has no dashboard: it shows the order entry form instead.
export function narrowView(activeView) {
  return activeView === 'dashboard' ? 'sale' : activeView
}

export function pageHead(activeView, managementSection) {
  const view = narrowView(activeView)
  if (view === 'sale') return { title: '销售记账', subtitle: '快速记录一笔实际成交。' }
  if (view === 'history') return { title: '销售记录', subtitle: '重点查看客户、产品和成交金额。' }
  if (view === 'customers') {
    const [title, subtitle] = sectionHeads[managementSection] || sectionHeads.menu
    return { title, subtitle }
  }
  return { title: '系统配置', subtitle: '在宽屏窗口中查看完整内容。' }
}

// Bottom-navigation selection that belongs to a view.
export function bottomSelectionFor(view) {
  if (isBottomId(view)) return view
  return view === 'settings' ? 'customers' : 'sale'
}

// Readable texts of an operation-log entry.

export const actionLabels = {
  created: '新建订单',
  updated: '编辑订单',
  voided: '作废订单',
  restored: '恢复订单',
  status_changed: '修改订单状态',
  excel_restored: 'Excel 恢复',
  customer_created: '新增客户',
  customer_updated: '修改客户',
  customer_deleted: '删除客户',
  settings_updated: '修改系统配置',
  brick_specs_updated: '修改砖类规格',
}

export const entityTypeLabels = {
  order: '订单',
  customer: '客户',
  settings: '系统配置',
  brick_specs: '砖类规格',
}

export const fieldLabels = {
  order_no: '订单号',
  customer_id: '客户',
  status: '订单状态',
  payment_status: '付款状态',
  subtotal: '货品金额',
  freight_total: '运费合计',
  total_amount: '订单合计',
  notes: '备注',
  sold_at: '成交时间',
  items: '商品明细',
  name: '名称',
  phone: '电话',
  address: '地址',
  app_title: '应用标题',
  logo_data_url: '品牌图标',
  menu_icons_json: '菜单图标',
  registration_open: '允许注册',
  registration_limit: '注册上限',
  product_code: '商品编码',
  min_quantity: '最小数量',
  max_quantity: '最大数量',
  unit_price: '单价',
  active: '启用状态',
}

export const NO_CHANGES_TEXT = '无字段差异（新增或兼容旧记录）'

const own = (table, key) => (Object.hasOwn(table, key) ? table[key] : undefined)
const text = (value) => (value === undefined || value === null ? '' : String(value))

export function formatChangeValue(value) {
  if (value === undefined || value === null || value === '') return '空'
  if (Array.isArray(value)) return `共 ${value.length} 项`
  if (typeof value === 'object') return JSON.stringify(value)
  return String(value)
}

export function fieldLabel(field) {
  const whole = text(field)
  const last = whole.split('.').pop() || whole
  return own(fieldLabels, last) ?? (whole || '未知字段')
}

export function formatChange(change) {
  return `${fieldLabel(change?.field)}：${formatChangeValue(change?.before)} → ${formatChangeValue(change?.after)}`
}

export function formatChanges(entry) {
  const changes = entry?.changes
  if (!Array.isArray(changes) || changes.length === 0) return NO_CHANGES_TEXT
  return changes.map(formatChange).join('；')
}

export const timeText = (entry) => text(entry?.created_at).replace('T', ' ')

export function entityTypeLabel(entry) {
  const type = entry?.entity_type
  if (type === undefined || type === null) return '对象'
  return own(entityTypeLabels, type) ?? String(type)
}

export function entityName(entry) {
  const label = text(entry?.entity_label)
  return label || text(entry?.order_no)
}

export function actionLabel(entry) {
  const action = text(entry?.action)
  return own(actionLabels, action) ?? action
}

export const requestText = (entry) => `${text(entry?.request_method)} ${text(entry?.request_path)}`

// All texts the screens show for one entry.
export function entryTexts(entry) {
  return {
    time: timeText(entry),
    type: entityTypeLabel(entry),
    name: entityName(entry),
    action: actionLabel(entry),
    operator: text(entry?.operator_name),
    request: requestText(entry),
    changes: formatChanges(entry),
  }
}

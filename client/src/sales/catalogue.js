import { sameId } from './numbers.js'
import { productsOf } from '../ledger/answers.js'

export const GROUP_AGGREGATE = '砂石类'
export const GROUP_CEMENT = '水泥'
export const GROUP_BRICK = '砖类'

const CATEGORY_GROUPS = { aggregate: GROUP_AGGREGATE, cement: GROUP_CEMENT, brick: GROUP_BRICK }

export const BUILT_IN_PRODUCTS = Object.freeze([
  { id: 1, code: 'WASHED_SAND', name: '水洗砂', group: GROUP_AGGREGATE },
  { id: 2, code: 'RIVER_SAND', name: '河沙', group: GROUP_AGGREGATE },
  { id: 3, code: 'STONE_1_3', name: '1-3石', group: GROUP_AGGREGATE },
  { id: 4, code: 'STONE_0_5', name: '0.5石', group: GROUP_AGGREGATE },
  { id: 5, code: 'CEMENT_325', name: '325水泥', group: GROUP_CEMENT },
  { id: 6, code: 'CEMENT_425', name: '425水泥', group: GROUP_CEMENT },
  { id: 7, code: 'RED_BRICK', name: '红砖', group: GROUP_BRICK },
  { id: 8, code: 'CEMENT_BRICK', name: '水泥砖', group: GROUP_BRICK },
])

export const AGGREGATE_MODES = Object.freeze([
  { value: 'ton', title: '按吨过磅', unit: '吨', quantityUnit: 'ton' },
  { value: 'ton_plus_freight', title: '按吨过磅 + 运费', unit: '吨', quantityUnit: 'ton' },
  { value: 'volume_with_freight', title: '按方销售含运费', unit: '方', quantityUnit: 'm3' },
  { value: 'vehicle_with_freight', title: '按车销售含运费', unit: '车', quantityUnit: 'vehicle' },
  { value: 'volume_discount_with_freight', title: '按方优惠含运费', unit: '方', quantityUnit: 'm3' },
  { value: 'vehicle_discount_with_freight', title: '按车优惠含运费', unit: '车', quantityUnit: 'vehicle' },
])

export const CEMENT_MODES = Object.freeze([
  { value: 'ton', title: '按吨销售', unit: '吨', quantityUnit: 'ton' },
  { value: 'bag', title: '按袋销售', unit: '袋', quantityUnit: 'bag' },
])

export const BRICK_MODES = Object.freeze([
  { value: 'piece', title: '按块销售', unit: '块', quantityUnit: 'piece' },
])

export const QUANTITY_UNIT_LABELS = Object.freeze({ ton: '吨', m3: '方', vehicle: '车', bag: '袋', piece: '块' })

export const VEHICLE_TYPES = Object.freeze([
  { value: 'large', label: '大车', capacity: 8, choiceLabel: '大车 · 8 方' },
  { value: 'small', label: '小车', capacity: 3, choiceLabel: '小车 · 3 方' },
])

export const PAYMENT_CHOICES = Object.freeze([
  { title: '已付款', value: 'paid' },
  { title: '未付款', value: 'unpaid' },
])

export const BRICK_PRODUCTS = Object.freeze([
  { code: 'RED_BRICK', name: '红砖' },
  { code: 'CEMENT_BRICK', name: '水泥砖' },
])

export const VEHICLE_UNIT = '车'

export function groupOfCategory(category) {
  return CATEGORY_GROUPS[category] ?? category
}

export function modesOfGroup(group) {
  if (group === GROUP_AGGREGATE) return AGGREGATE_MODES
  if (group === GROUP_CEMENT) return CEMENT_MODES
  return BRICK_MODES
}

export function findProduct(catalogue, id) {
  return catalogue.find((p) => sameId(p.id, id))
}

// The mode list of a product looked up by id; none for a product not in the catalogue.
export function modesOfProduct(catalogue, id) {
  const product = findProduct(catalogue, id)
  return product ? modesOfGroup(product.group) : []
}

export function unitLabelOf(quantityUnit) {
  return QUANTITY_UNIT_LABELS[quantityUnit] ?? quantityUnit
}

export function vehicleLabelOf(vehicleType) {
  if (vehicleType === 'small') return '小车'
  if (vehicleType === 'large') return '大车'
  return ''
}

// The title of an item's sale mode: the code "ton" means different things
// for aggregate and cement, so the product's own list is searched first.
export function modeTitleOf(item, catalogue) {
  const productId = item.product_id ?? item.productId
  const mode = item.sale_mode
  const product = findProduct(catalogue, productId)
  const lists = product ? [modesOfGroup(product.group)] : [AGGREGATE_MODES, CEMENT_MODES, BRICK_MODES]
  for (const list of lists) {
    const found = list.find((m) => m.value === mode)
    if (found) return found.title
  }
  return mode
}

export function toCatalogueRow(product) {
  return { ...product, group: groupOfCategory(product.category) }
}

// Replaces the catalogue's rows in place so every holder of the list sees them;
// an empty or malformed answer keeps the rows it has.
export function replaceCatalogue(catalogue, answer) {
  const list = productsOf(answer)
  if (list.length === 0) return false
  catalogue.splice(0, catalogue.length, ...list.map(toCatalogueRow))
  return true
}

export function createCatalogue() {
  return BUILT_IN_PRODUCTS.map((p) => ({ ...p }))
}

export async function loadProducts(ledgerApi, catalogue) {
  try {
    replaceCatalogue(catalogue, await ledgerApi.products())
  } catch {
    // the built-in or earlier rows stay
  }
}

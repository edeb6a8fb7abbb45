// Derived values of the order entry form, as plain functions over the form,
// the catalogue, the mixed lines and the brick price rows.
import { GROUP_AGGREGATE, GROUP_BRICK, GROUP_CEMENT, VEHICLE_UNIT, findProduct, modesOfGroup } from './catalogue.js'
import { matchBrickRow, brickRangeText } from './brickSpecs.js'
import { isEmptyValue, readNumber, readNumberOr0 } from './numbers.js'
import { isBadNumber } from '../forms/typedNumber.js'

export const TONS_PER_M3 = 1.5
export const TONS_PER_BAG = 0.05

export function createOrderForm(saleTime) {
  return {
    customerId: '',
    productId: '',
    mode: '',
    vehicle: '',
    quantity: '',
    tareWeightTon: '',
    grossWeightTon: '',
    dealPrice: '',
    freight: '',
    paymentStatus: 'paid',
    note: '',
    soldAt: saleTime,
  }
}

// Gross minus tare to 0.001 t; 0 unless the gross exceeds a tare of 0 or more.
export function netWeight(tare, gross) {
  const t = readNumber(tare)
  const g = readNumber(gross)
  if (!Number.isFinite(t) || t < 0 || !Number.isFinite(g) || !(g > t)) return 0
  return Math.round((g - t) * 1000) / 1000
}

export function vehicleCapacity(vehicle) {
  return vehicle === 'small' ? 3 : 8
}

export function lineTons({ isAggregate, unitLabel, mode, vehicle, quantity }) {
  if (isAggregate) {
    if (unitLabel === '吨') return quantity
    if (unitLabel === '方') return quantity * TONS_PER_M3
    return quantity * vehicleCapacity(vehicle) * TONS_PER_M3
  }
  return mode === 'bag' ? quantity * TONS_PER_BAG : 0
}

export function selectedProductOf(form, catalogue) {
  if (isEmptyValue(form.productId)) return catalogue[0]
  return findProduct(catalogue, form.productId)
}

export function saleModeForLine(form, product) {
  return product?.group === GROUP_BRICK ? 'piece' : form.mode
}

export function quantityUnitForLine(product, unitLabel) {
  if (product?.group === GROUP_BRICK) return 'piece'
  if (product?.group === GROUP_AGGREGATE) {
    if (unitLabel === '吨') return 'ton'
    if (unitLabel === '方') return 'm3'
    return 'vehicle'
  }
  return unitLabel === '袋' ? 'bag' : 'ton'
}

function brickRow(product, quantity, brickSpecs) {
  if (product?.group !== GROUP_BRICK) return null
  const q = readNumberOr0(quantity)
  if (!(q > 0)) return null
  return matchBrickRow(brickSpecs, product.code, q)
}

// The price of the first brick range holding the quantity, or null.
export function findBrickPrice(product, quantity, brickSpecs) {
  const row = brickRow(product, quantity, brickSpecs)
  return row ? Number(row.unit_price) : null
}

export function conversionRuleText({ productChosen, isAggregate, vehicleMode, vehicle }) {
  if (!productChosen) return '请选择商品后显示换算规则'
  if (!isAggregate) return '水泥按袋计量时按 20 袋 = 1 吨估算'
  const base = '砂石统一按 1 方 = 1.5 吨换算'
  if (!vehicleMode) return base
  return `${base} · ${vehicle === 'small' ? '小车 3 方' : '大车 8 方'}`
}

export function narrowConversionRuleText({ productChosen, product, mode }) {
  if (!productChosen) return '请选择商品后显示换算规则'
  if (product?.group === GROUP_AGGREGATE) return '砂石统一按 1 方 = 1.5 吨'
  if (product?.group === GROUP_CEMENT && mode === 'bag') return '按 20 袋 = 1 吨估算'
  return '该产品不参与吨数换算'
}

export const BAD_NUMBER_PREVIEW = '金额无法计算：请改正标红的数字'

// The number fields of the current line that are shown and hold a typed text
// that is no number.
export function badNumberFields(form, weighed) {
  const shown = [...(weighed ? ['tareWeightTon', 'grossWeightTon'] : ['quantity']), 'dealPrice', 'freight']
  return shown.filter((key) => isBadNumber(form[key]))
}

export function deriveOrderForm(form, { catalogue, mixedLines = [], brickSpecs = [] }) {
  const productChosen = !isEmptyValue(form.productId)
  const product = selectedProductOf(form, catalogue)
  const offeredModes = productChosen && product ? modesOfGroup(product.group) : []
  const currentMode = offeredModes.find((m) => m.value === form.mode) ?? offeredModes[0] ?? null
  const unitLabel = currentMode?.unit ?? ''
  const vehicleMode = unitLabel === VEHICLE_UNIT
  const isAggregate = product?.group === GROUP_AGGREGATE
  const weighed = isAggregate && (form.mode === 'ton' || form.mode === 'ton_plus_freight')
  const net = netWeight(form.tareWeightTon, form.grossWeightTon)
  const effectiveQuantity = weighed && net > 0 ? net : readNumberOr0(form.quantity)
  const tons = lineTons({ isAggregate, unitLabel, mode: form.mode, vehicle: form.vehicle, quantity: effectiveQuantity })
  const orderTons = mixedLines.reduce((sum, line) => sum + readNumberOr0(line.convertedTons), tons)
  const goods = mixedLines.reduce(
    (sum, line) => sum + readNumberOr0(line.quantity) * readNumberOr0(line.dealPrice),
    effectiveQuantity * readNumberOr0(form.dealPrice),
  )
  const freight = mixedLines.reduce((sum, line) => sum + readNumberOr0(line.freight), readNumberOr0(form.freight))
  const matchedRow = isEmptyValue(form.quantity) ? null : brickRow(product, form.quantity, brickSpecs)
  return {
    productChosen,
    product,
    offeredModes,
    currentMode,
    unitLabel,
    vehicleMode,
    isAggregate,
    weighed,
    netWeight: net,
    effectiveQuantity,
    vehicleCapacity: vehicleCapacity(form.vehicle),
    lineTons: tons,
    orderTons,
    previewGoods: goods,
    previewFreight: freight,
    previewTotal: goods + freight,
    badNumbers: badNumberFields(form, weighed),
    mixedLinesShown: productChosen && !isEmptyValue(form.mode),
    brickRangeText: brickRangeText(matchedRow),
    saleModeForLine: saleModeForLine(form, product),
    quantityUnitForLine: quantityUnitForLine(product, unitLabel),
    conversionRule: conversionRuleText({ productChosen, isAggregate, vehicleMode, vehicle: form.vehicle }),
    narrowConversionRule: narrowConversionRuleText({ productChosen, product, mode: form.mode }),
  }
}

export function mixedLineAmount(line) {
  return readNumberOr0(line.quantity) * readNumberOr0(line.dealPrice) + readNumberOr0(line.freight)
}

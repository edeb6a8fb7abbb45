// Rules over one line of an order, read the same way for an order item of
// the detail dialog and for an edit line of the edit dialog.
import {
  GROUP_AGGREGATE, GROUP_BRICK, QUANTITY_UNIT_LABELS, VEHICLE_UNIT, findProduct, modesOfGroup,
} from '../sales/catalogue.js'
import { readTypedText } from '../forms/typedNumber.js'

// A field read as a number: empty text and null count as 0, an absent value
// (or text that is no number) as NaN.
export function fieldNumber(value) {
  if (value === undefined) return Number.NaN
  if (value === null) return 0
  if (typeof value === 'number') return value
  return readTypedText(value)
}

const filled = (v) => v !== undefined && v !== null && v !== ''

export function productOfLine(line, catalogue = []) {
  return findProduct(catalogue, line?.product_id)
}

export function modesOfLine(line, catalogue = []) {
  const product = productOfLine(line, catalogue)
  return product ? modesOfGroup(product.group) : []
}

export function modeOfLine(line, catalogue = []) {
  const modes = modesOfLine(line, catalogue)
  return modes.find((m) => m.value === line?.sale_mode) ?? modes[0] ?? null
}

export function unitOfLine(line, catalogue = []) {
  const mode = modeOfLine(line, catalogue)
  if (mode) return mode.unit
  const unit = line?.quantity_unit
  if (!filled(unit)) return ''
  return QUANTITY_UNIT_LABELS[unit] ?? String(unit)
}

export function isVehicleLine(line, catalogue = []) {
  return modeOfLine(line, catalogue)?.unit === VEHICLE_UNIT
}

export function showsConvertedTons(line, catalogue = []) {
  const aggregate = line?.category === 'aggregate' || productOfLine(line, catalogue)?.group === GROUP_AGGREGATE
  return aggregate && line?.quantity_unit !== 'ton'
}

export function isWeighedLine(line, catalogue = []) {
  return productOfLine(line, catalogue)?.group === GROUP_AGGREGATE
    && (line?.sale_mode === 'ton' || line?.sale_mode === 'ton_plus_freight')
}

export function isBrickLine(line, catalogue = []) {
  return productOfLine(line, catalogue)?.group === GROUP_BRICK
}

// (gross − tare) to 0.001 t when the gross exceeds a tare of 0 or more, else 0.
export function netWeightOfLine(line) {
  const tare = fieldNumber(line?.tare_weight_ton)
  const gross = fieldNumber(line?.gross_weight_ton)
  if (!Number.isFinite(tare) || tare < 0 || !Number.isFinite(gross) || !(gross > tare)) return 0
  return Math.round((gross - tare) * 1000) / 1000
}

export function effectiveQuantityOfLine(line, catalogue = []) {
  if (isWeighedLine(line, catalogue)) {
    const net = netWeightOfLine(line)
    if (net > 0) return net
  }
  const q = fieldNumber(line?.quantity)
  return Number.isNaN(q) ? 0 : q
}

export function vehicleSuffix(vehicleType) {
  if (!filled(vehicleType)) return ''
  return `· ${vehicleType === 'small' ? '小车' : '大车'}`
}

export function soldAtText(soldAt) {
  return typeof soldAt === 'string' ? soldAt.replace('T', ' ') : ''
}

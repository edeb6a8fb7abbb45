// What the detail dialog shows for one order item.
import { modeTitleOf } from '../sales/catalogue.js'
import { readOrderItem, readWeights } from '../ledger/records.js'
import { productOfLine, showsConvertedTons, unitOfLine, vehicleSuffix } from './lineRules.js'

const tons3 = (v) => (Number(v) || 0).toFixed(3)

export function weighingTexts(item) {
  const w = readWeights(item)
  if (w.net === undefined || w.net === null) return null
  return { scale: `皮 ${tons3(w.tare)} 吨 · 毛 ${tons3(w.gross)} 吨`, net: `净 ${tons3(w.net)} 吨` }
}

export function detailLine(item, catalogue = []) {
  const read = readOrderItem(item, (it) => productOfLine(it, catalogue)?.name)
  const unit = unitOfLine(read, catalogue)
  const statTon = read.stat_ton
  const convertedShown = showsConvertedTons(read, catalogue)
    && statTon !== undefined && statTon !== null && statTon !== '' && Number(statTon) !== 0
  return {
    productName: read.product_name,
    modeTitle: modeTitleOf(read, catalogue),
    vehicle: vehicleSuffix(read.vehicle_type),
    quantityText: `${read.quantity ?? ''} ${unit}`,
    convertedText: convertedShown ? `≈ ${statTon} 吨` : '',
    weighing: weighingTexts(read),
    unitPrice: read.unit_price,
    unit,
    freight: read.freight_amount,
    lineAmount: read.line_amount,
  }
}

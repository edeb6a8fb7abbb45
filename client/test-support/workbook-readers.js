// Both readers of a backup workbook, the streamed one and ExcelJS's
// document, must give the same payload or the same first fault.
import { expect } from 'vitest'
import { parseExcelBackup } from '../backup/excel-restore.js'
import { BUILT_IN_PRODUCTS } from '../src/sales/catalogue.js'

export const CATALOGUE = BUILT_IN_PRODUCTS.map((p) => ({ ...p }))

const outcome = (bytes, products, options) =>
  parseExcelBackup(bytes, products, options).then((payload) => ({ payload }), (error) => ({ error }))
export const shown = ({ payload, error }) => (error ? { fault: [error.name, error.message, error.code] } : { payload })

// `via` is the reader compared with ExcelJS's: the streamed one alone, or
// 'auto', the default (streamed, ExcelJS where it gives up). Answers ExcelJS's
// outcome: { payload } or { error }.
export async function compareReaders(bytes, { products = CATALOGUE, via = 'stream' } = {}) {
  const [excel, other] = await Promise.all([outcome(bytes, products, { via: 'excel' }), outcome(bytes, products, { via })])
  expect(shown(other)).toEqual(shown(excel))
  return excel
}

// The same, throwing ExcelJS's own fault.
export async function readBoth(bytes, options) {
  const { payload, error } = await compareReaders(bytes, options)
  if (error) throw error
  return payload
}

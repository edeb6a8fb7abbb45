// The workbook reader beside a second reading of the same file: the restore
// rules run on the workbook library's document (ExcelJS), which the tests
// take as a witness of what a spreadsheet holds. Both must give the same
// payload or the same first fault where the library reads a file as a
// spreadsheet program shows it (it does not decode the _xHHHH_ escapes of
// inline text, nor lower-case ones; those cases say what they expect).
import { expect } from 'vitest'
import ExcelJS from 'exceljs'
import { parseExcelBackup, readBackup } from '../backup/excel-restore.js'
import { BUILT_IN_PRODUCTS } from '../src/sales/catalogue.js'

export const CATALOGUE = BUILT_IN_PRODUCTS.map((p) => ({ ...p }))

// ExcelJS's document as a book of the rules: a data row is its cell values
// by column (a merged cell's the value of the range's first).
function excelJsBook(workbook) {
  return {
    sheet(name) {
      const sheet = workbook.getWorksheet(name)
      if (!sheet) return undefined
      return {
        headerCells() {
          const cells = []
          sheet.getRow(1).eachCell({ includeEmpty: false }, (cell, col) => cells.push([col, cell.value]))
          return cells
        },
        *batches() {
          yield (function* rows() {
            for (let r = 2; r <= sheet.rowCount; r++) yield { number: r, values: sheet.getRow(r).values }
          })()
        },
      }
    },
  }
}

export async function readWithExcelJs(bytes, products = CATALOGUE) {
  const workbook = new ExcelJS.Workbook()
  await workbook.xlsx.load(bytes)
  return readBackup(excelJsBook(workbook), products)
}

const settle = (promise) => promise.then((payload) => ({ payload }), (error) => ({ error }))
export const shown = ({ payload, error }) => (error ? { fault: [error.name, error.message, error.code] } : { payload })

// The reader's outcome beside the library's; answers the library's: { payload } or { error }.
export async function compareReaders(bytes, { products = CATALOGUE, options } = {}) {
  const [excel, ours] = await Promise.all([settle(readWithExcelJs(bytes, products)), settle(parseExcelBackup(bytes, products, options))])
  expect(shown(ours)).toEqual(shown(excel))
  return excel
}

// The same, throwing the fault.
export async function readBoth(bytes, options) {
  const { payload, error } = await compareReaders(bytes, options)
  if (error) throw error
  return payload
}

// @vitest-environment node
// What the reader makes of the texts spreadsheet programs write, and the
// files it refuses before they cost the program its memory or its time.
import { describe, expect, it } from 'vitest'
import { strToU8, zipSync } from 'fflate'
import { INVALID_EXCEL_BACKUP, LIMITS, parseExcelBackup } from './excel-restore.js'
import { zipEntries } from './zip-entries.js'
import { CATALOGUE } from '../test-support/workbook-readers.js'
import { ledger, patched, text } from '../test-support/workbook-files.js'

const outcome = (bytes, options) =>
  parseExcelBackup(bytes, CATALOGUE, options).then((payload) => ({ payload }), (err) => ({ fault: [err.message, err.code] }))
const refused = (message) => ({ fault: [message, INVALID_EXCEL_BACKUP] })
const noteOf = async (bytes, options) => {
  const { payload, fault } = await outcome(bytes, options)
  return payload ? payload.orders[0].notes : fault
}

// The note of the one order, written as a spreadsheet program writes a text.
const FORMS = {
  'inline text': (xml) => ledger((b, order) => { order[6] = text(xml) }),
  'a shared string': (xml) => ledger((b, order) => {
    b.strings = [xml]
    order[6] = '<c r="@" t="s"><v>0</v></c>'
  }),
  'a run of rich text': (xml) => ledger((b, order) => { order[6] = `<c r="@" t="inlineStr"><is><r><t>甲</t></r><r><rPr><b/></rPr><t>${xml}</t></r></is></c>` }),
}
const prefixOf = { 'a run of rich text': '甲' }

describe('escapes', () => {
  const ESCAPES = [
    ['a CR, as this program and the ledger service write it', 'a_x000D_b', 'a\rb'],
    ['a CR in lower case, as LibreOffice writes it', 'a_x000d_b', 'a\rb'],
    ['VT, FF and US in lower case', '_x000b_1_x000c_2_x001f_', '\v1\f2\x1f'],
    ['BEL', 'a_x0007_b', 'a\x07b'],
    ['DEL as itself, as XML allows it', 'a\x7fb', 'a\x7fb'],
    ['DEL escaped, as earlier backups wrote it', 'a_x007F_b', 'a\x7fb'],
    ['the escape of the underscore before a literal escape', '_x005F_x000D_', '_x000D_'],
    ['the same in lower case', '_x005f_x000d_', '_x000d_'],
    ['texts that are no escapes', '_x00G1_ _x12_ x000D_ _x000D', '_x00G1_ _x12_ x000D_ _x000D'],
    ['the two halves of a pair', '_xD83D__xDE00_', '😀'],
    ['an escape written with a character reference', '&#95;x000D_', '\r'],
  ]
  const cases = ESCAPES.flatMap(([name, xml, note]) => Object.keys(FORMS).map((form) => [`${name} in ${form}`, form, xml, note]))
  it.each(cases)('reads %s', async (_name, form, xml, note) => {
    expect(await noteOf(FORMS[form](xml))).toBe((prefixOf[form] ?? '') + note)
  })

  it('keeps the white space at the ends of notes and addresses, and trims the rest', async () => {
    const bytes = ledger((b, order) => {
      order[2] = text(' 张三 ')
      order[6] = '<c r="@" t="inlineStr"><is><t xml:space="preserve"> 送货\n</t></is></c>'
      b.sheets.客户资料 = [[text('客户'), text('电话'), text('地址或工地')], [text('张三'), text('138'), '<c r="@" t="inlineStr"><is><t xml:space="preserve">东门 </t></is></c>']]
    })
    const { payload } = await outcome(bytes)
    expect([payload.orders[0].notes, payload.customers[0]]).toEqual([' 送货\n', { key: '张三\u0000138', name: '张三', phone: '138', address: '东门 ', notes: '' }])
  })
})

describe('lengths', () => {
  const MOST = LIMITS.cellUnits
  const TOO_LONG = `“订单汇总”第 2 行的“备注”超过 ${MOST} 个字符，超出表格单元格的上限`
  // Counted in UTF-16 units, as spreadsheets count a cell: an emoji is two.
  it.each([
    ['32,767 letters', 'a'.repeat(MOST), null],
    ['32,768 letters', 'a'.repeat(MOST + 1), TOO_LONG],
    ['16,383 emoji and a letter (32,767 units)', '😀'.repeat(16383) + 'a', null],
    ['32,767 emoji (65,534 units)', '😀'.repeat(MOST), TOO_LONG],
    ['32,400 characters with CRs, each escaped in seven', '甲_x000D_'.repeat(16200), null],
  ])('a note of %s', async (_name, xml, message) => {
    const note = await noteOf(FORMS['inline text'](xml))
    if (message) expect(note).toEqual([message, INVALID_EXCEL_BACKUP])
    else expect(note.length).toBe(xml.replaceAll('_x000D_', '\r').length)
  })

  it('counts the texts of the customer sheet the same way', async () => {
    const bytes = ledger((b) => { b.sheets.客户资料 = [[text('客户'), text('备注')], [text('张三'), text('😀'.repeat(MOST))]] })
    expect(await outcome(bytes)).toEqual(refused(`“客户资料”第 2 行的“备注”超过 ${MOST} 个字符，超出表格单元格的上限`))
  })
})

// A zip of a few parts, for the refusals of its structure.
function smallZip(files) {
  return zipSync(Object.fromEntries(Object.entries(files).map(([name, content]) => [name, strToU8(content)])))
}

describe('the zip', () => {
  const WORKBOOK = 'xl/workbook.xml'
  const STRINGS = 'xl/sharedStrings.xml'
  const SHEET = 'xl/worksheets/sheet1.xml'
  const MIB = 1 << 20

  it.each([
    ['an entry written twice', () => patched(smallZip({ 'xl/workbook.xml': '<workbook/>', 'xl/workbooX.xml': '<x/>' }), 'xl/workbooX.xml', { name: WORKBOOK }),
      'Excel 文件中有重复的部件“xl/workbook.xml”，文件可能被改动过，不能用于恢复'],
    ['an entry written twice in another letter case', () => patched(smallZip({ 'xl/workbook.xml': '<workbook/>', 'xl/workbooX.xml': '<x/>' }), 'xl/workbooX.xml', { name: 'XL/WORKBOOK.XML' }),
      'Excel 文件中有重复的部件“XL/WORKBOOK.XML”，文件可能被改动过，不能用于恢复'],
    ['an encrypted entry', () => patched(ledger(), SHEET, { flags: 1 }), 'Excel 文件已加密，请先在表格软件中取消密码后再恢复'],
    ['a compression method of its own', () => patched(ledger(), SHEET, { method: 12 }), 'Excel 文件使用了不支持的压缩方式'],
    ['the marks of a ZIP64 entry', () => patched(ledger(), SHEET, { size: 0xffffffff }), 'Excel 文件使用了不支持的压缩格式（ZIP64）'],
    ['a directory and a local header that disagree', () => patched(ledger(), SHEET, { name: 'xl/worksheets/sheetX.xml', local: false }),
      'Excel 文件已损坏（压缩包的目录与文件头不一致），请重新导出或选择其他备份文件'],
    ['no workbook part', () => smallZip({ 'xl/other.xml': '<x/>' }), '文件不是 Excel 工作簿（缺少工作簿部件），请选择本系统导出的备份文件'],
    // the declared sizes of a bomb: refused before a byte is inflated
    ['shared strings that would inflate past their bound', () => patched(ledger(), STRINGS, { size: LIMITS.sharedStringsBytes + 1 }),
      `共享文本部件解压后超过 ${LIMITS.sharedStringsBytes / MIB} MB，超出可恢复的最大账本（50 万笔订单）`],
    ['a sheet that would inflate past its bound', () => patched(ledger(), SHEET, { size: LIMITS.entryBytes + 1 }),
      `“订单汇总”工作表解压后超过 ${LIMITS.entryBytes / MIB} MB，超出可恢复的最大账本（50 万笔订单）`],
    ['parts that would inflate past the bound of the whole', () => patched(patched(ledger(), 'xl/worksheets/sheet2.xml', { size: LIMITS.entryBytes }), SHEET, { size: LIMITS.entryBytes }),
      `Excel 文件解压后超过 ${LIMITS.totalBytes / MIB} MB，超出可恢复的最大账本（50 万笔订单）`],
    // a bomb whose directory lies: refused at the first byte past what it declares
    ['a sheet that inflates past the size it declares', () => patched(ledger(), SHEET, { size: 100 }),
      'Excel 文件已损坏（“订单汇总”工作表的大小与压缩包目录不符），请重新导出或选择其他备份文件'],
    ['a sheet whose CRC does not match', () => patched(ledger(), SHEET, { crc: 1 }),
      'Excel 文件已损坏（“订单汇总”工作表的压缩数据有误），请重新导出或选择其他备份文件'],
  ])('refuses %s', async (_name, make, message) => {
    expect(await outcome(make())).toEqual(refused(message))
  })

  it('takes each name once, and the sizes its directory declares', () => {
    const entries = zipEntries(ledger())
    expect([...entries.keys()]).toContain(SHEET)
    expect(entries.get(WORKBOOK).size).toBeGreaterThan(0)
  })
})

describe('bounds', () => {
  // Two orders of one line; the bounds are set low to meet them.
  const twoOrders = () => ledger((b) => {
    b.sheets.订单汇总.push([text('A2'), text('2024-03-06'), text('李四'), text(''), text(''), text(''), text('')])
    b.sheets.销售明细.push([text('A2'), text('水洗砂'), text('按吨过磅'), '<c r="@"><v>1</v></c>', '<c r="@"><v>1</v></c>', '<c r="@"><v>0</v></c>'])
  })

  it.each([
    ['the rows of a sheet', { sheetRows: 2 }, '“订单汇总”工作表超过 2 行，超出可恢复的最大账本（50 万笔订单）'],
    ['the orders', { orders: 1 }, '备份文件中的订单超过 1 笔，超出可恢复的最大账本'],
    ['the size of the file', { fileBytes: 1000 }, 'Excel 文件超过 0 MB，超出可恢复的最大账本（50 万笔订单）'],
    ['the size of a row', { rowBytes: 64 }, 'Excel 文件已损坏（“订单汇总”工作表中有过大的内容），请重新导出或选择其他备份文件'],
  ])('refuses a workbook past %s', async (_name, limits, message) => {
    expect((await outcome(twoOrders())).payload.orders).toHaveLength(2)
    expect(await outcome(twoOrders(), { limits })).toEqual(refused(message))
  })

  it('refuses merged cells past their bound', async () => {
    const bytes = ledger((b) => { b.tail.订单汇总 = '<mergeCells><mergeCell ref="H1:Z100"/></mergeCells>' })
    expect(await outcome(bytes, { limits: { mergedCells: 1000 } })).toEqual(refused('“订单汇总”工作表中合并的单元格过多，请取消合并后再恢复'))
  })

  it('stops a read that takes longer than its bound', async () => {
    let clock = 0
    const now = () => (clock += 4 * 60000)
    expect(await outcome(twoOrders(), { now, limits: { readMs: 5 * 60000 } })).toEqual(refused('读取备份文件超过 5 分钟仍未完成，已停止：文件过大或已损坏'))
  })

  it('reports the share read as it goes', async () => {
    const shares = []
    await outcome(twoOrders(), { onProgress: (share) => shares.push(share) })
    expect(shares.length).toBeGreaterThan(0)
    expect(shares).toEqual([...shares].sort((a, b) => a - b))
    expect(Math.max(...shares)).toBeLessThan(1)
  })
})

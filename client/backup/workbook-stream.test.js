// @vitest-environment node
import { describe, expect, it, vi } from 'vitest'
import { createExcelBackup } from './excel-backup.js'
import { INVALID_EXCEL_BACKUP, parseExcelBackup } from './excel-restore.js'
import { wholeText, zipEntries } from './zip-entries.js'
import { fixtureBundle } from './fixtures.js'
import { CATALOGUE, compareReaders, readBoth } from '../test-support/workbook-readers.js'
import { DETAIL, SUMMARY, ledger, num, text } from '../test-support/workbook-files.js'

const STREAMED = [
  ['shared strings, rich text runs and phonetic runs', (b, order) => {
    b.strings = ['A1', '<si><r><rPr><b/><sz val="11"/></rPr><t>张</t></r><r><t xml:space="preserve">三 </t></r></si>', '<si><t>乙</t><rPh sb="0" eb="1"><t>yi</t></rPh><phoneticPr fontId="1"/></si>']
    order[0] = '<c r="@" t="s"><v>0</v></c>'
    order[2] = '<c r="@" s="0" t="s"><v>1</v></c>'
    order[6] = '<c r="@" t="s"><v>2</v></c>'
  }],
  ['rich inline text, an escape decoded in a run', (b, order) => {
    order[2] = '<c r="@" t="inlineStr"><is><r><t>张</t></r><r><rPr><i/></rPr><t>_x0033_</t></r></is></c>'
  }],
  ['an escape and a literal escape in a shared string', (b, order) => {
    b.strings = ['<si><t>甲_x000D_乙_x005F_x000D_</t></si>']
    order[6] = '<c r="@" t="s"><v>0</v></c>'
  }],
  ['numbers stored as text, with separators, and numbers as numbers', (b, order, line) => {
    b.strings = ['1,234.5']
    line[3] = '<c r="@" t="s"><v>0</v></c>'
    line[4] = '<c r="@" t="n"><v>5.5E1</v></c>'
    line[5] = text(' 12 ')
  }],
  ['a sale time as a date of the built-in format', (b, order) => { order[1] = num(45356.33825231481, 1) }],
  ['a sale time as a date of a format of its own', (b, order) => { order[1] = num(45356.5, 2) }],
  ['a number whose format only quotes a date letter', (b, order, line) => { line[3] = num(3, 3) }],
  ['a 1904 date system', (b, order) => { b.date1904 = true; order[1] = num(43894.25, 1) }],
  ['entities, character references and CR LF', (b, order) => {
    order[2] = '<c r="@" t="inlineStr"><is><t>张&amp;&#x4E09;&#19977;</t></is></c>'
    order[6] = '<c r="@" t="str"><v>a&amp;b &lt;c&gt;\r\nd</v></c>'
  }],
  ['booleans, errors, an empty formula element, styled and empty cells', (b, order) => {
    order[3] = '<c r="@" t="b"><v>1</v></c>'
    order[6] = '<c r="@" t="e"><v>#N/A</v></c>'
    order[5] = '<c r="@"><f></f><v>0</v></c>'
    order[4] = '<c r="@" s="1"/>'
  }],
  ['attributes in another order, in single quotes, white space between elements', (b, order) => {
    order[2] = `<c t="inlineStr" r='@' s="0">\n  <is>\n    <t>李四</t>\n  </is>\n</c>`
    order[0] = '<c s="0" r="@" t="inlineStr"><is><t>A1</t></is></c>'
  }],
  ['gaps between rows, an empty row and headers in another order', (b) => {
    b.sheets.销售明细 = [
      [...DETAIL].reverse(),
      { r: 4, cells: [num(0), num(5), num(2), text('按吨过磅'), text('水洗砂'), text('A1')] },
      { r: 9, cells: [] },
    ]
  }],
  ['a header written twice, the later column counting', (b, order, line) => {
    b.sheets.销售明细[0] = [...DETAIL, text('数量')]
    line.push(num(7))
  }],
  ['a formula where the rules read', (b, order, line) => { line[3] = '<c r="@"><f>1+1</f><v>2</v></c>' }],
  ['a formula in a column the rules do not read', (b, order, line) => { line.push('<c r="@"><f>1+1</f><v>2</v></c>') }],
  ['a header row that is not the first', (b) => { b.sheets.订单汇总 = [{ r: 2, cells: SUMMARY }] }],
  ['a bad date in a cell', (b, order) => { order[1] = num(1e12, 1) }],
  ['an unknown product, after a later sheet it must read', (b, order, line) => { line[1] = text('钢筋') }],
]

// Forms an earlier reader handed to the workbook library, read here as it reads them.
const MORE_FORMS = [
  ['merged cells', (b) => { b.tail.订单汇总 = '<mergeCells count="1"><mergeCell ref="G2:H2"/></mergeCells>' }],
  ['merged cells a rule reads, a later row taking the first row\'s value', (b) => {
    b.sheets.订单汇总.push([text('A2'), text('2024-03-06'), text(''), text(''), text(''), text(''), text('')])
    b.sheets.销售明细.push([text('A2'), text('水洗砂'), text('按吨过磅'), num(1), num(5), num(0)])
    b.tail.订单汇总 = '<mergeCells count="2"><mergeCell ref="C2:D3"/><mergeCell ref="F2:F3"/></mergeCells>'
  }],
  ['a merged header', (b, order) => {
    b.sheets.订单汇总[0][6] = text('备注')
    b.sheets.订单汇总[0].push(text('其他'))
    order.push(text('x'))
    b.tail.订单汇总 = '<mergeCells><mergeCell ref="G1:H1"/></mergeCells>'
  }],
  ['a comment in the sheet data', (b, order) => { order[6] = '<!-- a --><c r="@"/>' }],
]

// Forms the library reads otherwise than XML and spreadsheet programs do,
// or not at all; `expected` edits the payload of the plain ledger.
const OWN_READINGS = [
  // (the library leaves the escape of plain inline text as it stands)
  ['an escape in plain inline text', (b, order) => { order[6] = text('备_x000D_注') }, (p) => { p.orders[0].notes = '备\r注' }],
  // (the library decodes the entities of a formula's cached string twice)
  ['an entity in a cached formula string', (b, order) => { order[6] = '<c r="@" t="str"><v>a&amp;amp;b</v></c>' }, (p) => { p.orders[0].notes = 'a&amp;b' }],
  // (the library fails on a link without its relationship)
  ['a hyperlink', (b) => { b.tail.销售明细 = '<hyperlinks><hyperlink ref="A2" r:id="rId1"/></hyperlinks>' }, () => {}],
  // (the library reads a shared formula's later cell as its cached value)
  ['a shared formula', (b, order, line) => { line[3] = '<c r="@"><f t="shared" si="0"/><v>2</v></c>' }, () => '备份文件中不能包含公式'],
  // (the library drops CDATA sections of inline text)
  ['a comment across rows, CDATA and a processing instruction', (b, order) => {
    order[6] = '<c r="@" t="inlineStr"><is><t><![CDATA[<备注> & </row>]]></t></is></c><!-- </row></sheetData> --><?pi x?>'
  }, (p) => { p.orders[0].notes = '<备注> & </row>' }],
  // (the library drops cells without a reference)
  ['cells without references, an extension and attribute values with white space', (b, order) => {
    order[5] = '<c t="inlineStr"><is><t>已完成</t></is><extLst><ext uri="x"/></extLst></c>'
    order[6] = '<c r="@" t="inlineStr" foo="a\tb>c"><is><t>注</t></is></c>'
  }, (p) => { p.orders[0].status = 'completed'; p.orders[0].notes = '注' }],
]

// Forms no spreadsheet writes, which the library would read some way of its own.
const REFUSED = [
  ['rows out of order', (b) => { b.sheets.销售明细 = [{ r: 3, cells: DETAIL }, { r: 2, cells: [] }] },
    'Excel 文件已损坏（“销售明细”工作表的行顺序有误（第 2 行排在第 3 行之后）），请重新导出或选择其他备份文件'],
  ['a shared string that is not there', (b, order) => { order[0] = '<c r="@" t="s"><v>5</v></c>' },
    'Excel 文件已损坏（“订单汇总”工作表第 2 行引用了不存在的共享文本），请重新导出或选择其他备份文件'],
  ['a document type, which could define entities', (b) => { b.strings = ['A1']; b.stringsHead = '<!DOCTYPE sst [<!ENTITY x "y">]>' },
    'Excel 文件已损坏（共享文本部件含有文档类型声明），请重新导出或选择其他备份文件'],
  ['an entity XML does not define', (b, order) => { order[6] = text('&nbsp;') },
    'Excel 文件已损坏（含有无法识别的字符引用“&nbsp;”），请重新导出或选择其他备份文件'],
  ['a sheet cut short', (b) => { b.cut = '销售明细' },
    'Excel 文件已损坏（“销售明细”工作表不完整），请重新导出或选择其他备份文件'],
  ['a control character XML does not allow', (b, order) => { order[6] = text('a\u0001b') },
    'Excel 文件已损坏（“订单汇总”工作表含有 XML 不允许的字符），请重新导出或选择其他备份文件'],
  ['a number cell that holds no number', (b, order, line) => { line[3] = num('abc') },
    'Excel 文件已损坏（“销售明细”工作表第 2 行有无法读取的数字“abc”），请重新导出或选择其他备份文件'],
]

describe('the streamed workbook reader', () => {
  it.each(STREAMED)('reads as ExcelJS does: %s', async (_name, change) => {
    await compareReaders(ledger(change))
  })

  it.each(MORE_FORMS)('reads as ExcelJS does: %s', async (_name, change) => {
    await compareReaders(ledger(change))
  })

  it.each(OWN_READINGS)('reads %s as spreadsheet programs show it', async (_name, change, edit) => {
    const expected = await parseExcelBackup(ledger(), CATALOGUE)
    const fault = edit(expected)
    const outcome = await parseExcelBackup(ledger(change), CATALOGUE).then((payload) => ({ payload }), (e) => ({ fault: e.message }))
    expect(outcome).toEqual(fault ? { fault } : { payload: expected })
  })

  it.each(REFUSED)('refuses %s', async (_name, change, message) => {
    const err = await parseExcelBackup(ledger(change), CATALOGUE).then(() => null, (e) => e)
    expect([err?.message, err?.code]).toEqual([message, INVALID_EXCEL_BACKUP])
  })

  it('reads the same whatever the size of the pieces its text arrives in', async () => {
    const bytes = ledger((b, order) => {
      b.strings = ['甲_x000D_乙', '<si><r><t>丙</t></r><r><t>丁</t></r></si>']
      order[6] = '<c r="@" t="s"><v>1</v></c><!-- 一个注释 --><c r="H@" t="inlineStr"><is><t><![CDATA[<x>]]></t></is></c>'
      b.sheets.订单汇总.push({ r: 9, cells: [] }, [text('A2'), text('2024-03-06'), '<c r="@" t="s"><v>0</v></c>', text(''), text(''), text(''), text('送货&amp;卸货')])
      b.sheets.销售明细.push([text('A2'), text('水洗砂'), text('按吨过磅'), num(1), num(5), num(0)])
      b.tail.订单汇总 = '<mergeCells count="1"><mergeCell ref="D2:D10"/></mergeCells><pageMargins left="0.7"/>'
    })
    const whole = await parseExcelBackup(bytes, CATALOGUE)
    expect(whole.orders.map((o) => [o.order_no, o.notes])).toEqual([['A1', '丙丁'], ['A2', '送货&卸货']])
    for (const piece of [1, 2, 3, 5, 7, 11, 64]) expect(await parseExcelBackup(bytes, CATALOGUE, { piece })).toEqual(whole)
  })

  it('reads a workbook whose names carry a prefix', async () => {
    const plain = await parseExcelBackup(ledger(), CATALOGUE)
    expect(await parseExcelBackup(ledger((b) => { b.prefix = 'x:' }), CATALOGUE)).toEqual(plain)
  })

  it('reads a backup larger than one written piece of rows as ExcelJS does', async () => {
    const bundle = fixtureBundle()
    const [first, second, third] = bundle.data.orders
    second.items = [{ ...second.items[0], unit_price: 300, freight_amount: '50' }]
    const models = [first, second, third]
    bundle.data.orders = Array.from({ length: 2100 }, (_, i) => ({ ...models[i % 3], order_no: `SO-${String(i).padStart(5, '0')}`, notes: i % 7 ? '' : `第${i}笔 & <备注>` }))
    const payload = await readBoth(await createExcelBackup(bundle))
    expect([payload.orders.length, payload.orders.reduce((n, o) => n + o.items.length, 0)]).toEqual([2100, 2800])
  })

  it('inflates the same with the zip library as with the engine, and refuses an entry that does not match its directory', async () => {
    const bytes = await createExcelBackup(fixtureBundle())
    const entries = zipEntries(bytes)
    for (const entry of entries.values()) {
      if (!entry.name.endsWith('.xml') && !entry.name.endsWith('.rels')) continue
      expect(await wholeText(bytes, entry, { native: false })).toBe(await wholeText(bytes, entry, { native: true }))
    }
    const sheet = entries.get('xl/worksheets/sheet1.xml')
    for (const cut of [{ ...sheet, size: sheet.size - 10 }, { ...sheet, size: sheet.size + 10 }, { ...sheet, crc: sheet.crc ^ 1 }]) {
      for (const native of [true, false]) {
        const err = await wholeText(bytes, cut, { native }).then(() => null, (e) => e)
        expect(err?.code).toBe(INVALID_EXCEL_BACKUP)
        expect(err?.message).toMatch(/^Excel 文件已损坏（“xl\/worksheets\/sheet1.xml”的(大小与压缩包目录不符|压缩数据有误|校验码不符)）/)
      }
    }
  })

  it('refuses a broken zip with a message of its own', async () => {
    const bytes = ledger()
    const err = await parseExcelBackup(bytes.slice(0, bytes.length - 30), CATALOGUE).then(() => null, (e) => e)
    expect([err?.message, err?.code]).toEqual(['文件不是有效的 Excel 工作簿（找不到压缩包的目录），可能已损坏或没有下载完整', INVALID_EXCEL_BACKUP])
  })
})

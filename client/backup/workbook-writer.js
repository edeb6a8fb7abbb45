// The backup workbook, made as a stream: the orders' rows are written as
// their JSON arrives (order-rows.js) and compressed as they are written
// (deflate-stream.js), so that neither the orders nor their sheets are ever
// held whole; the small sheets and the workbook's fixed parts follow at the
// end, and the zip is put together from the compressed pieces.
import { deflateSync } from 'fflate'
import { crc32, crc32Combine } from './crc32.js'
import { createDeflater } from './deflate-stream.js'
import { ByteSink, createOrderRows } from './order-rows.js'
import { STYLES_XML, THEME_XML } from './workbook-fixed-parts.js'
import { SHEETS, SHEET_ORDER, SharedTexts, sheetHead, sheetTail, smallSheetXml } from './workbook-sheets.js'
import { zipParts } from './zip-writer.js'
import {
  MENU_LABELS, activeLabel, beijingTime, categoryLabel, number, own, text, unitLabel,
} from './workbook-cells.js'

const encoder = new TextEncoder()
const LOGO_PATTERN = /^data:image\/(png|jpeg|jpg);base64,/
const XML_HEAD = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
const REL = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'
const PACKAGE_REL = 'http://schemas.openxmlformats.org/package/2006/relationships'
const SHEET_TYPE = 'application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml'

// A small part: compressed here, at once.
function smallEntry(name, content) {
  const bytes = typeof content === 'string' ? encoder.encode(content) : content
  return { name, method: 8, crc: crc32(bytes), size: bytes.length, parts: [deflateSync(bytes, { level: 6 })] }
}

// A deflate block of `bytes` stored as they are, not the last of its stream:
// it goes in front of a stream compressed on its own.
function storedBlocks(bytes) {
  const out = []
  for (let at = 0; at < bytes.length || at === 0; at += 0xffff) {
    const piece = bytes.subarray(at, at + 0xffff)
    const block = new Uint8Array(5 + piece.length)
    block[1] = piece.length & 0xff
    block[2] = piece.length >> 8
    block[3] = ~piece.length & 0xff
    block[4] = (~piece.length >> 8) & 0xff
    block.set(piece, 5)
    out.push(block)
    if (bytes.length === 0) break
  }
  return out
}

// A streamed sheet: its head (known only once its rows are counted) stored
// in front of its compressed rows and tail.
function streamedEntry(name, head, body) {
  const headBytes = encoder.encode(head)
  return {
    name,
    method: 8,
    crc: crc32Combine(crc32(headBytes), body.crc, body.size),
    size: headBytes.length + body.size,
    parts: [...storedBlocks(headBytes), ...body.parts],
  }
}

function contentTypes(logo) {
  const image = logo ? `<Default Extension="${logo.extension}" ContentType="image/${logo.extension}"/>` : ''
  const sheets = SHEET_ORDER.map((_, i) => `<Override PartName="/xl/worksheets/sheet${i + 1}.xml" ContentType="${SHEET_TYPE}"/>`).join('')
  const drawing = logo ? '<Override PartName="/xl/drawings/drawing1.xml" ContentType="application/vnd.openxmlformats-officedocument.drawing+xml"/>' : ''
  return (
    `${XML_HEAD}<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">${image}` +
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>' +
    '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>' +
    sheets +
    '<Override PartName="/xl/theme/theme1.xml" ContentType="application/vnd.openxmlformats-officedocument.theme+xml"/>' +
    '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>' +
    '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>' +
    drawing +
    '<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>' +
    '<Override PartName="/docProps/app.xml" ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/></Types>'
  )
}

const rootRels = () =>
  `${XML_HEAD}<Relationships xmlns="${PACKAGE_REL}"><Relationship Id="rId1" Type="${REL}/officeDocument" Target="xl/workbook.xml"/>` +
  `<Relationship Id="rId2" Type="${PACKAGE_REL}/metadata/core-properties" Target="docProps/core.xml"/>` +
  `<Relationship Id="rId3" Type="${REL}/extended-properties" Target="docProps/app.xml"/></Relationships>`

const workbookRels = () =>
  `${XML_HEAD}<Relationships xmlns="${PACKAGE_REL}"><Relationship Id="rId1" Type="${REL}/styles" Target="styles.xml"/>` +
  `<Relationship Id="rId2" Type="${REL}/theme" Target="theme/theme1.xml"/>` +
  `<Relationship Id="rId3" Type="${REL}/sharedStrings" Target="sharedStrings.xml"/>` +
  SHEET_ORDER.map((_, i) => `<Relationship Id="rId${i + 4}" Type="${REL}/worksheet" Target="worksheets/sheet${i + 1}.xml"/>`).join('') +
  '</Relationships>'

const workbookXml = () =>
  `${XML_HEAD}<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="${REL}" ` +
  'xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" mc:Ignorable="x15" xmlns:x15="http://schemas.microsoft.com/office/spreadsheetml/2010/11/main">' +
  '<fileVersion appName="xl" lastEdited="5" lowestEdited="5" rupBuild="9303"/><workbookPr defaultThemeVersion="164011" filterPrivacy="1"/><sheets>' +
  SHEET_ORDER.map((key, i) => `<sheet sheetId="${i + 1}" name="${SHEETS[key].name}" state="visible" r:id="rId${i + 4}"/>`).join('') +
  '</sheets><calcPr calcId="171027"/></workbook>'

const appXml = () =>
  `${XML_HEAD}<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties" xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes">` +
  '<Application>Microsoft Excel</Application><DocSecurity>0</DocSecurity><ScaleCrop>false</ScaleCrop>' +
  `<HeadingPairs><vt:vector size="2" baseType="variant"><vt:variant><vt:lpstr>Worksheets</vt:lpstr></vt:variant><vt:variant><vt:i4>${SHEET_ORDER.length}</vt:i4></vt:variant></vt:vector></HeadingPairs>` +
  `<TitlesOfParts><vt:vector size="${SHEET_ORDER.length}" baseType="lpstr">${SHEET_ORDER.map((key) => `<vt:lpstr>${SHEETS[key].name}</vt:lpstr>`).join('')}</vt:vector></TitlesOfParts>` +
  '<Company></Company><Manager></Manager><LinksUpToDate>false</LinksUpToDate><SharedDoc>false</SharedDoc><HyperlinksChanged>false</HyperlinksChanged><AppVersion>16.0300</AppVersion></Properties>'

function coreXml(when) {
  const at = when.toISOString().replace(/\.\d{3}Z$/, 'Z')
  return (
    `${XML_HEAD}<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/" ` +
    'xmlns:dcterms="http://purl.org/dc/terms/" xmlns:dcmitype="http://purl.org/dc/dcmitype/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">' +
    '<dc:creator>Quillory</dc:creator><dc:title></dc:title><dc:subject></dc:subject><dc:description></dc:description><cp:keywords></cp:keywords><cp:category></cp:category>' +
    `<cp:lastModifiedBy>Unknown</cp:lastModifiedBy><dcterms:created xsi:type="dcterms:W3CDTF">${at}</dcterms:created><dcterms:modified xsi:type="dcterms:W3CDTF">${at}</dcterms:modified></cp:coreProperties>`
  )
}

// The picture at zero-based column 1 and row `row`, 96 by 96 pixels.
function drawingXml(row) {
  const size = 96 * 9525
  return (
    `${XML_HEAD}<xdr:wsDr xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main">` +
    `<xdr:oneCellAnchor editAs="oneCell"><xdr:from><xdr:col>1</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>${row}</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from>` +
    `<xdr:ext cx="${size}" cy="${size}"/><xdr:pic><xdr:nvPicPr><xdr:cNvPr id="1" name="Picture 1"/><xdr:cNvPicPr><a:picLocks noChangeAspect="1"/></xdr:cNvPicPr></xdr:nvPicPr>` +
    `<xdr:blipFill><a:blip xmlns:r="${REL}" r:embed="rId1" cstate="print"/><a:stretch><a:fillRect/></a:stretch></xdr:blipFill>` +
    '<xdr:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="0" cy="0"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></xdr:spPr></xdr:pic><xdr:clientData/></xdr:oneCellAnchor></xdr:wsDr>'
  )
}

const relsTo = (type, target) =>
  `${XML_HEAD}<Relationships xmlns="${PACKAGE_REL}"><Relationship Id="rId1" Type="${REL}/${type}" Target="${target}"/></Relationships>`

function logoOf(settings) {
  const logo = settings.logo_data_url
  if (typeof logo !== 'string' || !LOGO_PATTERN.test(logo)) return null
  const base64 = logo.slice(logo.indexOf(',') + 1)
  const raw = atob(base64)
  const bytes = new Uint8Array(raw.length)
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i)
  return { extension: logo.startsWith('data:image/png') ? 'png' : 'jpeg', bytes }
}

// The small sheets, from the bundle's records.
function smallSheets(meta, data, orderCount) {
  const { customers, products, product_specs: specs, brick_specs: bricks, settings } = data
  const productNames = new Map(products.map((p) => [p.code, p.name]))
  const productName = (code) => text(productNames.get(code))
  const menuIcons = JSON.parse(settings.menu_icons_json || '{}')
  const info = [
    ['应用名称', text(settings.app_title)],
    ['备份生成时间（北京时间）', beijingTime(meta.generated_at)],
    ['订单总数', orderCount],
    ['导出范围', text(meta.export_scope) || 'all'],
    ['砂石换算', '1方 = 1.5吨'],
    ['金额说明', '订单汇总每笔订单只计一次，混装商品分别列在销售明细中。'],
  ]
  const icons = Object.entries(menuIcons).map(([key, icon]) => [(own(MENU_LABELS, key) ?? '菜单') + '图标', text(icon)])
  return {
    customers: customers.map((c) => [text(c.name), text(c.phone), text(c.address), text(c.notes)]),
    products: products.map((p) => [text(p.name), text(p.code), categoryLabel(p.category), unitLabel(p.default_unit)]),
    specs: specs.map((s) => [productName(s.product_code), text(s.label), unitLabel(s.quantity_unit), number(s.capacity_m3), number(s.conversion_factor), activeLabel(s.active)]),
    bricks: bricks.map((b) => [
      productName(b.product_code),
      number(b.min_quantity),
      b.max_quantity === undefined || b.max_quantity === null ? '无上限' : number(b.max_quantity),
      number(b.unit_price),
      activeLabel(b.active),
    ]),
    // the filter is set over the six rows before the icon rows are added
    settings: { rows: [...info, ...icons], filterRows: info.length + 1 },
  }
}

export function createWorkbookWriter() {
  const packers = { orders: createDeflater(), items: createDeflater() }
  const sinks = { orders: new ByteSink((piece) => packers.orders.write(piece)), items: new ByteSink((piece) => packers.items.write(piece)) }
  const shared = new SharedTexts()
  const rows = createOrderRows({ ...sinks, shared })

  return {
    // Whole orders of the bundle's array as JSON text (bytes), separated by
    // commas; answers a promise when the caller should wait before more.
    addOrders(bytes) {
      rows.add(bytes)
      const waits = [sinks.orders.pending, sinks.items.pending].filter(Boolean)
      sinks.orders.pending = sinks.items.pending = undefined
      return waits.length ? Promise.all(waits) : undefined
    },
    get orderCount() {
      return rows.orderRows
    },
    // The workbook of the bundle's `meta` and the rest of its `data`, as
    // the parts of its bytes.
    async finish({ meta, data }, when = new Date()) {
      const small = smallSheets(meta, data, rows.orderRows)
      const logo = logoOf(data.settings)
      const streamed = {}
      for (const key of ['orders', 'items']) {
        const sheet = SHEETS[key]
        const count = key === 'orders' ? rows.orderRows : rows.itemRows
        sinks[key].text(sheetTail(sheet, count + 1))
        sinks[key].flush()
        if (sinks[key].pending) await sinks[key].pending
        streamed[key] = { head: sheetHead(sheet, count + 1, shared), body: await packers[key].finish() }
      }
      const sheetXml = {
        customers: smallSheetXml(SHEETS.customers, small.customers, shared),
        products: smallSheetXml(SHEETS.products, small.products, shared),
        specs: smallSheetXml(SHEETS.specs, small.specs, shared),
        bricks: smallSheetXml(SHEETS.bricks, small.bricks, shared),
        settings: smallSheetXml(SHEETS.settings, small.settings.rows, shared, { filterRows: small.settings.filterRows, drawing: Boolean(logo) }),
      }
      const sheets = SHEET_ORDER.map((key, i) => {
        const name = `xl/worksheets/sheet${i + 1}.xml`
        return streamed[key] ? streamedEntry(name, streamed[key].head, streamed[key].body) : smallEntry(name, sheetXml[key])
      })
      const pictures = logo
        ? [
            smallEntry(`xl/worksheets/_rels/sheet${SHEET_ORDER.length}.xml.rels`, relsTo('drawing', '../drawings/drawing1.xml')),
            smallEntry('xl/drawings/drawing1.xml', drawingXml(small.settings.rows.length + 2)),
            smallEntry('xl/drawings/_rels/drawing1.xml.rels', relsTo('image', `../media/image1.${logo.extension}`)),
            smallEntry(`xl/media/image1.${logo.extension}`, logo.bytes),
          ]
        : []
      const entries = [
        smallEntry('[Content_Types].xml', contentTypes(logo)),
        smallEntry('_rels/.rels', rootRels()),
        smallEntry('xl/workbook.xml', workbookXml()),
        smallEntry('xl/_rels/workbook.xml.rels', workbookRels()),
        ...sheets,
        ...pictures,
        smallEntry('xl/theme/theme1.xml', THEME_XML),
        smallEntry('xl/styles.xml', STYLES_XML),
        smallEntry('xl/sharedStrings.xml', shared.xml()),
        smallEntry('docProps/core.xml', coreXml(when)),
        smallEntry('docProps/app.xml', appXml()),
      ]
      return zipParts(entries, when)
    },
  }
}

import { describe, expect, it } from 'vitest'
import { brickRangeText, matchBrickPrice, matchBrickRow, useBrickSpecs, validateBrickSpecs, createBrickSpecSaveAction } from './brickSpecs.js'

const ranges = [
  { product_code: 'RED_BRICK', min_quantity: 1, max_quantity: 100, unit_price: 0.5 },
  { product_code: 'CEMENT_BRICK', min_quantity: 1, max_quantity: null, unit_price: 2 },
  { product_code: 'RED_BRICK', min_quantity: 101, max_quantity: null, unit_price: '0.45' },
]

describe('brick price matching', () => {
  it.each([
    [100, 0.5],
    [101, 0.45],
    [100.5, null],
    [1, 0.5],
    [1e9, 0.45],
    [0, null],
  ])('red brick %s pieces give %s', (q, price) => {
    expect(matchBrickPrice(ranges, 'RED_BRICK', q)).toBe(price)
  })

  it('with overlapping rows the one listed first wins', () => {
    const overlapping = [...ranges, { product_code: 'RED_BRICK', min_quantity: 50, max_quantity: 200, unit_price: 0.4 }]
    expect(matchBrickPrice(overlapping, 'RED_BRICK', 60)).toBe(0.5)
    expect(matchBrickPrice(overlapping, 'RED_BRICK', 100.5)).toBe(0.4)
  })

  it('reads the code and numeric texts of rows', () => {
    expect(matchBrickPrice(ranges, 'CEMENT_BRICK', 5000)).toBe(2)
    expect(matchBrickPrice(ranges, 'OTHER', 5)).toBeNull()
    expect(matchBrickPrice([{ product_code: 'RED_BRICK', min_quantity: '10', max_quantity: '20', unit_price: '1' }], 'RED_BRICK', 15)).toBe(1)
  })

  it('writes the range of a row', () => {
    expect(brickRangeText({ min_quantity: 1000, max_quantity: null })).toBe('1000-以上 块')
    expect(brickRangeText(matchBrickRow(ranges, 'RED_BRICK', 3))).toBe('1-100 块')
    expect(brickRangeText(null)).toBe('')
  })
})

const row = (min, max, price) => ({ min_quantity: min, max_quantity: max, unit_price: price })

describe('validateBrickSpecs', () => {
  it.each([
    [{ RED_BRICK: [row('', '', '1')], CEMENT_BRICK: [] }, '红砖第 1 个区间：最小块数必须是正整数'],
    [{ RED_BRICK: [row('1.5', '', '1')], CEMENT_BRICK: [] }, '红砖第 1 个区间：最小块数必须是正整数'],
    [{ RED_BRICK: [row('0', '', '1')], CEMENT_BRICK: [] }, '红砖第 1 个区间：最小块数必须是正整数'],
    [{ RED_BRICK: [], CEMENT_BRICK: [row('1', '', '1'), row('10', '5', '1')] }, '水泥砖第 2 个区间：最大块数不能小于最小块数'],
    [{ RED_BRICK: [row('1', '2.5', '1')], CEMENT_BRICK: [] }, '红砖第 1 个区间：最大块数不能小于最小块数'],
    [{ RED_BRICK: [row('1', '', '')], CEMENT_BRICK: [] }, '红砖第 1 个区间：请填写有效单价'],
    [{ RED_BRICK: [row('1', '', '-1')], CEMENT_BRICK: [] }, '红砖第 1 个区间：请填写有效单价'],
    [{ RED_BRICK: [row('1', '', 'abc')], CEMENT_BRICK: [] }, '红砖第 1 个区间：请填写有效单价'],
    // mistyped numbers are refused, a mistyped maximum is no "no upper bound"
    [{ RED_BRICK: [row('1o', '', '1')], CEMENT_BRICK: [] }, '红砖第 1 个区间：最小块数必须是正整数'],
    [{ RED_BRICK: [row('1e3', '', '1')], CEMENT_BRICK: [] }, '红砖第 1 个区间：最小块数必须是正整数'],
    [{ RED_BRICK: [row('1', '99o', '1')], CEMENT_BRICK: [] }, '红砖第 1 个区间：最大块数不能小于最小块数'],
    [{ RED_BRICK: [row('1', '', '0,5')], CEMENT_BRICK: [] }, '红砖第 1 个区间：请填写有效单价'],
    // the first bad field of the whole draft is reported
    [{ RED_BRICK: [row('1', '', '')], CEMENT_BRICK: [row('', '', '')] }, '红砖第 1 个区间：请填写有效单价'],
  ])('refuses %o with %s', (draft, message) => {
    expect(() => validateBrickSpecs(draft)).toThrow(message)
  })

  it('turns good rows into numbers, an empty maximum into null', () => {
    const draft = { RED_BRICK: [row(' 5 ', '5', '0'), row('6', null, 0.3)], CEMENT_BRICK: [row(1, '', '2')] }
    expect(validateBrickSpecs(draft)).toEqual([
      { product_code: 'RED_BRICK', min_quantity: 5, max_quantity: 5, unit_price: 0 },
      { product_code: 'RED_BRICK', min_quantity: 6, max_quantity: null, unit_price: 0.3 },
      { product_code: 'CEMENT_BRICK', min_quantity: 1, max_quantity: null, unit_price: 2 },
    ])
    expect(validateBrickSpecs({ RED_BRICK: [], CEMENT_BRICK: [] })).toEqual([])
  })
})

function deferred() {
  let resolve, reject
  const promise = new Promise((res, rej) => { resolve = res; reject = rej })
  return { promise, resolve, reject }
}

describe('brick-spec store', () => {
  const stored = [
    { product_code: 'RED_BRICK', min_quantity: 1, max_quantity: null, unit_price: 0.5, active: true },
    { product_code: 'TILE', min_quantity: 1, max_quantity: null, unit_price: 9 },
  ]

  it('fills the draft by product and drops other codes', async () => {
    const store = useBrickSpecs({ brickSpecs: async () => ({ data: stored }) })
    await store.loadBrickSpecs()
    expect(store.state.brickSpecs).toEqual(stored)
    expect(store.state.brickSpecDraft).toEqual({ RED_BRICK: [stored[0]], CEMENT_BRICK: [] })
    expect(store.state.brickSpecDraft.RED_BRICK[0]).not.toBe(stored[0])
  })

  it('keeps a draft the user has edited when a load arrives', async () => {
    let answer = { data: stored }
    const store = useBrickSpecs({ brickSpecs: async () => answer })
    await store.loadBrickSpecs()
    store.addBrickSpecRow('CEMENT_BRICK')
    answer = { data: [] }
    await store.loadBrickSpecs()
    expect(store.state.brickSpecs).toEqual([])
    expect(store.state.brickSpecDraft.CEMENT_BRICK).toEqual([{ min_quantity: '', max_quantity: '', unit_price: '' }])
  })

  it('drops the answer of an overtaken load, its failure too', async () => {
    const first = deferred()
    const second = deferred()
    const queue = [first, second]
    const store = useBrickSpecs({ brickSpecs: () => queue.shift().promise })
    const a = store.loadBrickSpecs()
    const b = store.loadBrickSpecs()
    second.resolve({ data: [stored[0]] })
    await b
    first.reject(new Error('late failure'))
    await a
    expect(store.state.brickSpecs).toEqual([stored[0]])
    expect(store.state.brickSpecError).toBe('')
  })

  it.each([
    [async () => ({ data: { rows: [] } }), '商品规格响应异常，请重试'],
    [async () => { throw new Error('服务不可用') }, '服务不可用'],
    [async () => { throw new Error('') }, '商品规格加载失败'],
  ])('reports a failed load', async (brickSpecs, message) => {
    const store = useBrickSpecs({ brickSpecs })
    await store.loadBrickSpecs()
    expect(store.state.brickSpecError).toBe(message)
  })

  it('saves the whole table and fills the draft from the stored rows', async () => {
    const sent = []
    const store = useBrickSpecs({
      brickSpecs: async () => ({ data: [] }),
      saveBrickSpecs: async (rows) => { sent.push(rows); return { data: rows.map((r) => ({ ...r, active: true })) } },
    })
    expect(await store.saveBrickSpecs()).toBe(true)
    expect(sent[0]).toEqual([])
    store.addBrickSpecRow('RED_BRICK')
    Object.assign(store.state.brickSpecDraft.RED_BRICK[0], { min_quantity: '1', unit_price: '0.5' })
    expect(await store.saveBrickSpecs()).toBe(true)
    expect(store.state.brickSpecDraft.RED_BRICK[0]).toMatchObject({ min_quantity: 1, max_quantity: null, unit_price: 0.5, active: true })
    expect(store.state.brickSpecSaving).toBe(false)
  })

  it('keeps newer edits made during a save, and a later load does not overwrite them', async () => {
    const pending = deferred()
    const store = useBrickSpecs({ brickSpecs: async () => ({ data: [stored[0]] }), saveBrickSpecs: () => pending.promise })
    const saving = store.saveBrickSpecs()
    expect(await store.saveBrickSpecs()).toBe(false) // a second save while one runs
    await store.loadBrickSpecs() // no load while a save runs
    expect(store.state.brickSpecs).toEqual([])
    store.addBrickSpecRow('RED_BRICK')
    pending.resolve({ data: [] })
    expect(await saving).toBe(true)
    expect(store.state.brickSpecDraft.RED_BRICK).toHaveLength(1)
    await store.loadBrickSpecs()
    expect(store.state.brickSpecDraft.RED_BRICK).toHaveLength(1)
  })

  it('a save refused by the validator sends nothing and the button reports it', async () => {
    const notices = []
    let backups = 0
    let calls = 0
    const store = useBrickSpecs({ saveBrickSpecs: async () => { calls++; return { data: [] } } })
    store.addBrickSpecRow('RED_BRICK')
    const save = createBrickSpecSaveAction(store, { notify: (t, c) => notices.push([t, c]), requestAutoBackup: () => backups++ })
    await save()
    expect(calls).toBe(0)
    expect(store.state.brickSpecError).toBe('红砖第 1 个区间：最小块数必须是正整数')
    expect(notices).toEqual([['红砖第 1 个区间：最小块数必须是正整数', 'error']])
    store.removeBrickSpecRow('RED_BRICK', 0)
    await save()
    expect(notices[1]).toEqual(['商品规格已保存', undefined])
    expect(backups).toBe(1)
  })
})

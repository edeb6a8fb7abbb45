import { describe, expect, it } from 'vitest'
import {
  BUILT_IN_PRODUCTS, createCatalogue, groupOfCategory, loadProducts, modeTitleOf, modesOfProduct, replaceCatalogue, unitLabelOf,
} from './catalogue.js'

describe('catalogue', () => {
  it('starts with the eight built-in products, ids 1 to 8', () => {
    expect(createCatalogue().map((p) => p.id)).toEqual([1, 2, 3, 4, 5, 6, 7, 8])
    expect(BUILT_IN_PRODUCTS.every((p) => p.category === undefined && p.group)).toBe(true)
  })

  it.each([
    ['aggregate', '砂石类', 6],
    ['cement', '水泥', 2],
    ['brick', '砖类', 1],
    ['tile', 'tile', 1],
  ])('category %s gets group %s with %i sale modes', (category, group, modes) => {
    expect(groupOfCategory(category)).toBe(group)
    const catalogue = [{ id: 9, name: 'x', category, group: groupOfCategory(category) }]
    expect(modesOfProduct(catalogue, '9')).toHaveLength(modes)
  })

  it('a product not in the catalogue offers no mode', () => {
    expect(modesOfProduct(createCatalogue(), 99)).toEqual([])
  })

  it('replaces the rows in place only for a non-empty list', () => {
    const catalogue = createCatalogue()
    const same = catalogue
    expect(replaceCatalogue(catalogue, { data: [] })).toBe(false)
    expect(replaceCatalogue(catalogue, { data: null, products: 'x' })).toBe(false)
    expect(catalogue).toHaveLength(8)
    replaceCatalogue(catalogue, { products: [{ id: 11, code: 'A', name: '砂', category: 'aggregate' }] })
    expect(same).toBe(catalogue)
    expect(catalogue).toEqual([{ id: 11, code: 'A', name: '砂', category: 'aggregate', group: '砂石类' }])
  })

  it('keeps its rows when the request fails', async () => {
    const catalogue = createCatalogue()
    await loadProducts({ products: async () => { throw new Error('down') } }, catalogue)
    expect(catalogue).toHaveLength(8)
  })

  it.each([
    [{ product_id: 5, sale_mode: 'ton' }, '按吨销售'],
    [{ product_id: 1, sale_mode: 'ton' }, '按吨过磅'],
    [{ productId: '7', sale_mode: 'piece' }, '按块销售'],
    [{ product_id: 99, sale_mode: 'ton' }, '按吨过磅'],
    [{ product_id: 99, sale_mode: 'bag' }, '按袋销售'],
    [{ product_id: 1, sale_mode: 'odd_mode' }, 'odd_mode'],
  ])('mode title of %o is %s', (item, title) => {
    expect(modeTitleOf(item, createCatalogue())).toBe(title)
  })

  it('labels units and shows an unknown unit as its code', () => {
    expect(['ton', 'm3', 'vehicle', 'bag', 'piece', 'crate'].map(unitLabelOf)).toEqual(['吨', '方', '车', '袋', '块', 'crate'])
  })
})

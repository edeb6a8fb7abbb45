import { describe, it, expect } from 'vitest'
import { buildIconCatalogue, pageCountOf, pageOf, searchIcons } from './iconCatalogue.js'

const catalogue = buildIconCatalogue()

describe('icon catalogue', () => {
  it('lists every exported name of the three free packs, sorted by class name', () => {
    expect(catalogue).toHaveLength(2753)
    expect(new Set(catalogue.map((e) => e.className)).size).toBe(2060)
    const styles = catalogue.reduce((n, e) => ({ ...n, [e.style]: (n[e.style] || 0) + 1 }), {})
    expect(styles).toEqual({ Solid: 1966, Regular: 257, Brands: 530 })
    expect(catalogue[0].prefix).toBe('fab')
    expect(catalogue.at(-1).prefix).toBe('fas')
    for (let i = 1; i < catalogue.length; i += 1) {
      expect(catalogue[i - 1].className <= catalogue[i].className).toBe(true)
    }
  })

  it('lists an icon with aliases once per name, each under its canonical name', () => {
    const trash = catalogue.filter((e) => e.className === 'fa-regular fa-trash-can')
    expect(trash.length).toBeGreaterThan(1)
    expect(trash[0]).toEqual(expect.objectContaining({ iconName: 'trash-can', prefix: 'far', style: 'Regular' }))
  })

  it.each([
    ['', 2753, 58],
    [null, 2753, 58],
    ['BRANDS', 530, 12],
    ['  fa-brands ', 530, 12],
    ['no-such-icon-anywhere', 0, 1],
  ])('search %j matches %i entries on %i pages', (search, count, pages) => {
    const matches = searchIcons(catalogue, search)
    expect(matches).toHaveLength(count)
    expect(pageCountOf(matches.length)).toBe(pages)
  })

  it('finds every icon whose name holds the word', () => {
    const matches = searchIcons(catalogue, 'truck')
    expect(matches.length).toBeGreaterThan(5)
    expect(matches.every((e) => e.className.includes('truck'))).toBe(true)
  })

  it('pages by 48', () => {
    expect(pageOf(catalogue, 1)).toEqual(catalogue.slice(0, 48))
    expect(pageOf(catalogue, 58)).toHaveLength(2753 - 57 * 48)
  })
})

import { describe, it, expect } from 'vitest'
import { createAppCore } from './appCore.js'
import { composeFeatures, loaderOf } from './compose.js'
import { FEATURES } from './features.js'
import { LOADER_NAMES, RESTORE_RELOADS, SHOWN_LOADS, START_LOADS, resourceReloads } from './reloads.js'
import { fakeApi } from '../../test-support/fakes.js'
import { stubLoaders } from '../../test-support/app.js'

const everyNav = [
  { activeView: 'operations', settingsTab: 'voided-orders', managementSection: 'operation-logs' },
  { activeView: 'sale', settingsTab: 'general', managementSection: 'voided-orders' },
]

// Every list of the reload table, named by where it is used.
const usedNames = [
  ['the start loads', START_LOADS],
  ...['settings', 'customers', 'orders', 'brick-specs', 'all'].flatMap((resource) =>
    everyNav.map((nav, i) => [`a reload of ${resource} (${i})`, resourceReloads(resource, nav)])),
  ...Object.entries(SHOWN_LOADS).flatMap(([kind, ids]) => Object.entries(ids).map(([id, names]) => [`${kind} ${id} shown`, names])),
  ...Object.entries(RESTORE_RELOADS).map(([kind, names]) => [`after an ${kind} restore`, names]),
]

describe('the loaders of App', () => {
  const app = createAppCore({ win: window, api: fakeApi() })

  it.each(usedNames)('every name of %s resolves to a loader of a feature', (_, names) => {
    expect(names.length).toBeGreaterThan(0)
    for (const name of names) {
      expect(LOADER_NAMES).toContain(name)
      expect(loaderOf(app.loaders, name)).toBeTypeOf('function')
    }
  })

  it('the features provide exactly the table\u2019s loaders', () => {
    expect(Object.keys(app.loaders).sort()).toEqual([...LOADER_NAMES].sort())
    expect(Object.keys(app.features)).toEqual(FEATURES.map(([name]) => name))
  })

  it('an unknown loader name is a fault, not a no-op', () => {
    expect(() => loaderOf(app.loaders, 'loadOrder')).toThrow('unknown loader loadOrder')
  })
})

describe('composing features', () => {
  const compose = (features) => composeFeatures({}, features)

  it.each([
    ['a misspelt loader', [['a', () => ({ loaders: { loadOrder: async () => {} } })], stubLoaders()], 'a: unknown loader loadOrder'],
    ['a loader given twice', [['a', () => ({ loaders: { loadOrders: async () => {} } })], stubLoaders()], 'stub: loader loadOrders is already provided'],
    ['a missing loader', [stubLoaders({ names: LOADER_NAMES.slice(1) })], 'no feature provides loadSettings'],
    ['an unknown hook', [['a', () => ({ hooks: { resetForm() {} } })], stubLoaders()], 'a: unknown hook resetForm'],
    ['a feature connected twice', [stubLoaders(), stubLoaders()], 'feature stub is connected twice'],
  ])('refuses %s', (_, features, message) => {
    expect(() => compose(features)).toThrow(message)
  })

  it('keeps the overlays and confirmations in the order of the features, and shows each feature the ones before it', () => {
    const seen = []
    const composed = compose([
      ['first', () => ({ context: { n: 1 }, overlays: ['a', 'b'], confirmations: ['x'] })],
      ['second', (app) => { seen.push(app.features.first.n); return { overlays: ['c'], confirmations: ['y'] } }],
      stubLoaders(),
    ])
    expect(composed.overlays).toEqual(['a', 'b', 'c'])
    expect(composed.confirmations).toEqual(['x', 'y'])
    expect(seen).toEqual([1])
  })
})

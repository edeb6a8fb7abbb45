// Stand-ins for App's features in tests of the core and its composition.
import { LOADER_NAMES } from '../src/app/reloads.js'

// A feature giving the named loaders (all of them by default); `calls`
// records the names run, `override` replaces some of them.
export function stubLoaders({ names = LOADER_NAMES, calls = [], override = {} } = {}) {
  return ['stub', () => ({
    loaders: Object.fromEntries(names.map((name) => [name, override[name] ?? (async () => { calls.push(name) })])),
  })]
}

// A window for a core that never starts.
export const quietWindow = () => ({
  localStorage: null, document: { title: '' }, addEventListener() {}, removeEventListener() {}, history: { state: null },
})

// Combines the features' contributions into App. Each feature's connect(app)
// answers { context, loaders, overlays, confirmations, hooks }; they are
// taken in the order of the list, which is also the order in which a back
// step closes overlays and a visibility change closes confirmations.
import { LOADER_NAMES } from './reloads.js'

// The hooks App's core calls into the screens.
export const HOOK_NAMES = Object.freeze(['requestAutoBackup', 'stopBackup', 'resetOrderForm'])

function addNamed(into, entries, known, what, feature) {
  for (const [name, fn] of Object.entries(entries ?? {})) {
    if (!known.includes(name)) throw new Error(`${feature}: unknown ${what} ${name}`)
    if (into[name]) throw new Error(`${feature}: ${what} ${name} is already provided`)
    if (typeof fn !== 'function') throw new Error(`${feature}: ${what} ${name} is not a function`)
    into[name] = fn
  }
}

// `features`: [[name, connect]] in order. Each connect sees the contexts of
// the features before it in app.features.
export function composeFeatures(app, features) {
  const loaders = {}
  const hooks = {}
  const overlays = []
  const confirmations = []
  const contexts = {}
  app.features = contexts
  for (const [name, connect] of features) {
    if (name in contexts) throw new Error(`feature ${name} is connected twice`)
    const part = connect(app) ?? {}
    addNamed(loaders, part.loaders, LOADER_NAMES, 'loader', name)
    addNamed(hooks, part.hooks, HOOK_NAMES, 'hook', name)
    overlays.push(...(part.overlays ?? []))
    confirmations.push(...(part.confirmations ?? []))
    contexts[name] = part.context ?? null
  }
  const missing = LOADER_NAMES.filter((name) => !loaders[name])
  if (missing.length) throw new Error(`no feature provides ${missing.join(', ')}`)
  return { loaders: Object.freeze(loaders), hooks: Object.freeze(hooks), overlays, confirmations, contexts }
}

// The loader of a name from the table; a name outside it is a fault.
export function loaderOf(loaders, name) {
  const load = loaders[name]
  if (!load) throw new Error(`unknown loader ${name}`)
  return load
}

// Whether the page runs inside the desktop host: the host announces itself
// by two page globals at document start.
export function insideHost(win = window) {
  return Boolean(win && (win.__QUILLORY_HOST_INTERNALS__ || win.__QUILLORY_HOST__))
}

// The host bridge's page modules, loaded on first use. A glob keeps the
// build working while a module is absent (every control then does nothing).
const bridge = import.meta.glob(['../host/window.js', '../host/core.js'])

export function loadHostModule(name) {
  const load = bridge[`../host/${name}.js`]
  return load ? load() : Promise.reject(new Error(`host module ${name} is missing`))
}

// Whether the page runs inside the desktop host: the host announces itself
// by two page globals at document start. The boot module, an entry of its
// own, keeps the same rule (detectHost); presence.test.js holds them equal.
export function insideHost(win = window) {
  return Boolean(win && (win.__QUILLORY_HOST_INTERNALS__ || win.__QUILLORY_HOST__))
}

// Whether the host takes a call frame (a call's large values beside its JSON
// arguments): the type it names for one, or null. An older host names none.
export function hostFrameType(win = window) {
  const type = win?.__QUILLORY_HOST_INTERNALS__?.frameType
  return typeof type === 'string' && type !== '' ? type : null
}

// The host bridge's command module, fetched on the first write only.
export const loadHostCore = () => import('../host/core.js')

// The host bridge's command function, fetched on the first write only.
export const loadHostCore = () => import('../host/core.js')

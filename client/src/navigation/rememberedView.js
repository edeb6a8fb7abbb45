// The last view, remembered per layout in local storage.
import { isViewId, isBottomId } from './tables.js'

export const VIEW_KEY = 'quillory-active-view'
export const DESKTOP_VIEW_KEY = 'quillory-active-view.desktop'
export const MOBILE_VIEW_KEY = 'quillory-active-view.mobile'
export const NARROW_BELOW = 960

export function isNarrowPage(win = window) {
  return win.innerWidth < NARROW_BELOW
}

const layoutKey = (narrow) => (narrow ? MOBILE_VIEW_KEY : DESKTOP_VIEW_KEY)

export function initialView({ narrow = isNarrowPage(), storage = window.localStorage } = {}) {
  const fallback = narrow ? 'sale' : 'dashboard'
  try {
    const value = storage.getItem(layoutKey(narrow)) || storage.getItem(VIEW_KEY)
    if (!isViewId(value)) return fallback
    if (narrow && !isBottomId(value)) return 'sale'
    return value
  } catch {
    return fallback
  }
}

export function rememberView(id, { narrow = isNarrowPage(), storage = window.localStorage } = {}) {
  if (!id) return
  const value = narrow && !isBottomId(id) ? 'sale' : id
  try {
    storage.setItem(layoutKey(narrow), value)
    storage.setItem(VIEW_KEY, value)
  } catch {
    // not remembered; navigation goes on
  }
}

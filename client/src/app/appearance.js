// Applied branding (title, logo, menu icons) with its start values from the
// local-storage cache. The settings screens' loaders replace these values.
import { reactive } from 'vue'
import { defaultMenuIcons } from '../navigation/tables.js'
import { normaliseIconClass, toIconSpec } from '../icons/iconClass.js'
import { PRODUCT_NAME } from '../ledger/records.js'

export const TITLE_KEY = 'quillory-app-title'
export const LOGO_KEY = 'quillory-logo'
export const MENU_ICONS_KEY = 'quillory-menu-icons'

function cached(storage, key) {
  try {
    return storage.getItem(key) || ''
  } catch {
    return ''
  }
}

export function createAppearance(storage = window.localStorage) {
  let icons = { ...defaultMenuIcons }
  try {
    const stored = JSON.parse(cached(storage, MENU_ICONS_KEY))
    if (stored && typeof stored === 'object' && !Array.isArray(stored)) icons = { ...icons, ...stored }
  } catch {
    // defaults alone
  }
  const appearance = reactive({
    appTitle: cached(storage, TITLE_KEY) || PRODUCT_NAME,
    logoDataUrl: cached(storage, LOGO_KEY),
    menuIcons: icons,
    allowRegistration: true,
    registrationLimit: 5,
  })
  return appearance
}

// The icon class of a navigation entry: the user's icon, else its default.
export function navigationIcon(appearance, id) {
  return normaliseIconClass(appearance.menuIcons[id], defaultMenuIcons[id] || 'fa-circle')
}

export function navigationIconSpec(appearance, id) {
  return toIconSpec(navigationIcon(appearance, id))
}

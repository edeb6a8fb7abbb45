// Pure rules of the shared settings: how a record is applied, what the
// cache holds, and what each editor sends.
import { desktopNavigation, defaultMenuIcons } from '../navigation/tables.js'
import { normaliseIconClass } from '../icons/iconClass.js'
import { readSettings, PRODUCT_NAME } from '../ledger/records.js'
import { TITLE_KEY, LOGO_KEY, MENU_ICONS_KEY } from '../app/appearance.js'
import { readTypedText } from '../forms/typedNumber.js'

export const NAV_IDS = desktopNavigation.map((e) => e.id)
export const TITLE_MAX = 32
export const LOGO_MAX_BYTES = 2 * 1024 * 1024
export const EXAMPLE_ICON_CLASS = 'fa-solid fa-truck-fast'

// Exactly the six navigation ids in navigation order, each normalised.
export function normaliseMenuIcons(icons) {
  const source = icons && typeof icons === 'object' ? icons : {}
  return Object.fromEntries(NAV_IDS.map((id) => [id, normaliseIconClass(source[id], defaultMenuIcons[id])]))
}

export const defaultMenuIconMap = () => Object.fromEntries(NAV_IDS.map((id) => [id, defaultMenuIcons[id]]))

export const menuIconsJson = (icons) => JSON.stringify(Object.fromEntries(NAV_IDS.map((id) => [id, icons[id]])))

// The applied values of a settings record (an absent one counts as empty).
export function appliedSettings(record) {
  const read = readSettings(record && typeof record === 'object' ? record : {})
  return {
    appTitle: read.appTitle,
    logoDataUrl: read.logoDataUrl,
    menuIcons: normaliseMenuIcons(read.menuIcons),
    allowRegistration: read.registrationOpen,
    registrationLimit: read.registrationLimit,
  }
}

export function cacheEntries(appearance) {
  return [
    [TITLE_KEY, appearance.appTitle],
    [LOGO_KEY, appearance.logoDataUrl || ''],
    [MENU_ICONS_KEY, menuIconsJson(normaliseMenuIcons(appearance.menuIcons))],
  ]
}

const graphemes = typeof Intl.Segmenter === 'function' ? new Intl.Segmenter('zh-CN', { granularity: 'grapheme' }) : null

// The longest start of `text` within `max` UTF-16 code units that ends on a
// character boundary: half a surrogate pair would make the JSON text
// invalid, half an emoji sequence a different sign.
export function cutToUnits(text, max) {
  if (text.length <= max) return text
  if (!graphemes) {
    const cut = text.slice(0, max)
    return /[\ud800-\udbff]$/.test(cut) ? cut.slice(0, -1) : cut
  }
  let end = 0
  for (const { segment, index } of graphemes.segment(text)) {
    if (index + segment.length > max) break
    end = index + segment.length
  }
  return text.slice(0, end)
}

// Trimmed, cut to 32 UTF-16 code units on a character boundary, the default
// when nothing is left.
export function titleToSave(text) {
  return cutToUnits(String(text ?? '').trim(), TITLE_MAX) || PRODUCT_NAME
}

// The limit as typed, not clamped; an empty field sends 0.
export function registrationChanges(allowRegistration, limitField) {
  const text = limitField === null || limitField === undefined ? '' : String(limitField)
  return { registration_open: Boolean(allowRegistration), registration_limit: readTypedText(text) }
}

// The refusal notice for a chosen logo file, or '' when it may be read.
export function logoFileProblem(file) {
  if (!String(file?.type || '').startsWith('image/')) return '请选择图片文件'
  if (file.size > LOGO_MAX_BYTES) return '图标文件请控制在 2MB 以内'
  return ''
}

// The record of a settings answer: its `data`, else the answer itself.
export function recordOf(answer) {
  return answer && typeof answer === 'object' && 'data' in answer ? answer.data : answer
}

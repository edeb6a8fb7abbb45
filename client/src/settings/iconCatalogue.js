// The menu-icon picker's catalogue: every name (aliases included) that the
// three free Font Awesome packs export, sorted by class name.
import { fas } from '@fortawesome/free-solid-svg-icons'
import { far } from '@fortawesome/free-regular-svg-icons'
import { fab } from '@fortawesome/free-brands-svg-icons'

export const ICONS_PER_PAGE = 48

export const ICON_SETS = [
  { pack: fas, prefix: 'fas', style: 'Solid', token: 'fa-solid' },
  { pack: far, prefix: 'far', style: 'Regular', token: 'fa-regular' },
  { pack: fab, prefix: 'fab', style: 'Brands', token: 'fa-brands' },
]

export function buildIconCatalogue(sets = ICON_SETS) {
  const entries = []
  for (const { pack, prefix, style, token } of sets) {
    // One key per exported name; alias keys point at the same definition.
    for (const key of Object.keys(pack)) {
      const iconName = pack[key]?.iconName
      if (!iconName) continue
      entries.push({ iconName, prefix, style, className: `${token} fa-${iconName}`, lower: `${token} fa-${iconName}`.toLowerCase() })
    }
  }
  const collator = new Intl.Collator()
  // Array sort is stable, so equal class names keep their pack order.
  return entries.sort((a, b) => collator.compare(a.className, b.className))
}

export function searchIcons(catalogue, search) {
  const query = String(search ?? '').trim().toLowerCase()
  if (!query) return catalogue
  return catalogue.filter((e) => e.lower.includes(query) || e.iconName.toLowerCase().includes(query))
}

export const pageCountOf = (count) => Math.max(1, Math.ceil(count / ICONS_PER_PAGE))

export const pageOf = (matches, page) => matches.slice((page - 1) * ICONS_PER_PAGE, page * ICONS_PER_PAGE)

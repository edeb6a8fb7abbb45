// An icon of the Font Awesome library drawn as Font Awesome draws it (the
// same <svg> with its classes and data attributes), straight from the
// icon's definition: the library's own component builds a description of
// the icon and several reactive values for every icon it shows, which at
// hundreds of icons on a screen cost this engine a good part of a second.
import { h } from 'vue'
import { findIconDefinition } from '@fortawesome/fontawesome-svg-core'

const found = new Map()

function definitionOf(prefix, iconName) {
  const key = `${prefix} ${iconName}`
  if (!found.has(key)) found.set(key, findIconDefinition({ prefix, iconName }) ?? null)
  return found.get(key)
}

// spec: [prefix, name]; null when the library has no such icon.
export function svgIcon([prefix, iconName], { fixedWidth = false } = {}) {
  const definition = definitionOf(prefix, iconName)
  if (!definition) return null
  const [width, height, , , path] = definition.icon
  const paths = Array.isArray(path) ? path : [path]
  return h(
    'svg',
    {
      class: ['svg-inline--fa', `fa-${iconName}`, fixedWidth && 'fa-fw'],
      'aria-hidden': 'true',
      focusable: 'false',
      'data-prefix': prefix,
      'data-icon': iconName,
      role: 'img',
      xmlns: 'http://www.w3.org/2000/svg',
      viewBox: `0 0 ${width} ${height}`,
    },
    paths.map((d) => h('path', { fill: 'currentColor', d })),
  )
}

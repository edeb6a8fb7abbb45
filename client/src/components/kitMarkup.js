// The UI kit's look for the small things a long table repeats on every row
// (an icon, an icon button, a chip), as plain elements with the kit's own
// classes: a kit component on each of hundreds of rows costs the page
// seconds to build, these cost next to nothing.
import { h, withDirectives } from 'vue'
import { Ripple } from 'vuetify/directives'
import { svgIcon } from '../icons/svgIcon.js'

// A Font Awesome icon (its definition) drawn as the kit draws its icons.
export function kitIcon(definition) {
  return h('i', { class: 'v-icon notranslate v-icon--size-default', 'aria-hidden': 'true' }, [svgIcon([definition.prefix, definition.iconName])])
}

// A text icon button of the kit ("small", "x-small"), labelled for the
// pointer and for assistive technology alike.
export function kitIconButton({ icon, label, color, size = 'small', onClick }) {
  const classes = ['v-btn', 'v-btn--icon', 'v-btn--density-default', `v-btn--size-${size}`, 'v-btn--variant-text']
  if (color) classes.push(`text-${color}`)
  return withDirectives(
    h('button', { type: 'button', class: classes, 'aria-label': label, title: label, onClick }, [
      h('span', { class: 'v-btn__overlay' }),
      h('span', { class: 'v-btn__underlay' }),
      h('span', { class: 'v-btn__content', 'data-no-activator': '' }, [kitIcon(icon)]),
    ]),
    [[Ripple, true]],
  )
}

// A tonal chip of the kit, extra small.
export function kitChip(text, color) {
  return h('span', { class: ['v-chip', `text-${color}`, 'v-chip--density-default', 'v-chip--size-x-small', 'v-chip--variant-tonal'] }, [
    h('span', { class: 'v-chip__underlay' }),
    h('div', { class: 'v-chip__content' }, text),
  ])
}

import { describe, it, expect } from 'vitest'
import { defineComponent, h, ref, nextTick } from 'vue'
import { mount } from '@vue/test-utils'
import { VCheckbox } from 'vuetify/components'
import { normaliseIconClass, toIconSpec, kitIconSpec } from './iconClass.js'
import { createLedgerVuetify, addIconPacks } from '../mount.js'

describe('icon classes', () => {
  it.each([
    ['fa-truck-fast', undefined, 'fa-solid fa-truck-fast'],
    ['  fa-regular   fa-user ', undefined, 'fa-regular fa-user'],
    ['fa-user fa-regular', undefined, 'fa-regular fa-user'],
    ['fa-brands', 'fa-gear', 'fa-solid fa-gear'],
    ['truck', 'fa-brands fa-github', 'fa-brands fa-github'],
    ['fa-truck fa-car', undefined, 'fa-solid fa-truck'],
    [undefined, undefined, 'fa-solid fa-circle'],
    ['', '', 'fa-solid fa-circle'],
  ])('normaliseIconClass(%o, %o) = %s', (text, fallback, expected) => {
    expect(normaliseIconClass(text, fallback)).toBe(expected)
  })

  it.each([
    ['fa-solid fa-gear', ['fas', 'gear']],
    ['fa-regular fa-square', ['far', 'square']],
    ['fa-brands fa-weixin', ['fab', 'weixin']],
    ['nothing', ['fas', 'circle']],
    [['far', 'bell'], ['far', 'bell']],
  ])('toIconSpec(%o)', (value, spec) => expect(toIconSpec(value)).toEqual(spec))

  it.each([
    ['far fa-square', ['far', 'square']],
    ['fas fa-check-square', ['fas', 'check-square']],
    ['fa-xmark', ['fas', 'xmark']],
    ['', null],
  ])('the UI kit icon %o', (text, spec) => expect(kitIconSpec(text)).toEqual(spec))
})

describe('UI kit icons', () => {
  it('redraw a checkbox icon whose class changes in place', async () => {
    addIconPacks()
    const checked = ref(false)
    const wrapper = mount(defineComponent({ render: () => h(VCheckbox, { modelValue: checked.value, 'onUpdate:modelValue': (v) => { checked.value = v } }) }), {
      global: { plugins: [createLedgerVuetify()] },
    })
    const icon = () => wrapper.find('.v-selection-control__input svg').attributes('data-icon')
    expect(icon()).toBe('square')
    await wrapper.find('input').setValue(true)
    await nextTick()
    expect(icon()).toBe('check-square')
    expect(wrapper.find('.v-selection-control__input svg').attributes('data-prefix')).toBe('fas')
  })
})

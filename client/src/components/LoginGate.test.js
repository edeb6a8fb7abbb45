import { describe, it, expect } from 'vitest'
import { mount } from '@vue/test-utils'
import { createLedgerVuetify, addIconPacks } from '../mount.js'
import LoginGate from './LoginGate.vue'

addIconPacks()

function gate(props) {
  return mount(LoginGate, { props, global: { plugins: [createLedgerVuetify()], stubs: { FaIcon: true } } })
}
const buttons = (w) => w.findAll('button').map((b) => b.text())
const mainButton = (w) => w.findAll('button')[0]

async function fill(w, values) {
  const inputs = w.findAll('input')
  for (const [i, v] of values.entries()) await inputs[i].setValue(v)
}

describe('LoginGate', () => {
  it.each([
    ['first account', { registrationOpen: true, initialSetup: true }, '创建登录账号', ['创建并登录']],
    ['login with registration open', { registrationOpen: true, initialSetup: false }, '登录系统', ['登录', '注册账号']],
    ['login with registration closed', { registrationOpen: false, initialSetup: false }, '登录系统', ['登录']],
    ['no account but registration closed', { registrationOpen: false, initialSetup: true }, '登录系统', ['登录']],
  ])('%s', (_name, props, title, labels) => {
    const w = gate(props)
    expect(w.find('.login-gate__title').text()).toBe(title)
    expect(w.find('.login-gate__brand').text()).toBe('Quillory')
    expect(buttons(w)).toEqual(labels)
  })

  it('switches modes and keeps its mode when the props change', async () => {
    const w = gate({ registrationOpen: true, initialSetup: false })
    await w.findAll('button')[1].trigger('click')
    expect(w.find('.login-gate__title').text()).toBe('创建登录账号')
    expect(buttons(w)).toEqual(['创建并登录', '返回登录'])
    await w.setProps({ registrationOpen: false })
    expect(w.find('.login-gate__title').text()).toBe('创建登录账号')
  })

  it('in register mode warns on differing passwords, disables the button and ignores Enter', async () => {
    const w = gate({ registrationOpen: true, initialSetup: true })
    await fill(w, ['  boss ', 'a1', 'a2'])
    expect(w.text()).toContain('两次密码不一致')
    expect(mainButton(w).attributes('disabled')).toBeDefined()
    await w.findAll('input')[2].trigger('keydown', { key: 'Enter' })
    expect(w.emitted('register')).toBeUndefined()
    await w.findAll('input')[2].setValue('a1')
    expect(w.text()).not.toContain('两次密码不一致')
    await mainButton(w).trigger('click')
    expect(w.emitted('register')).toEqual([[{ username: 'boss', password: 'a1' }]])
  })

  it('Enter in the password field submits even with an empty account or while loading', async () => {
    const w = gate({ loading: true })
    expect(mainButton(w).attributes('disabled')).toBeDefined()
    await w.findAll('input')[1].trigger('keydown', { key: 'Enter' })
    expect(w.emitted('login')).toEqual([[{ username: '', password: '' }]])
  })

  it('shows the error prop', () => {
    const w = gate({ error: '密码错误' })
    expect(w.find('.v-alert').text()).toContain('密码错误')
  })
})

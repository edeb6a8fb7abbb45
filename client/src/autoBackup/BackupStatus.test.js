import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { createVuetify } from 'vuetify'
import * as components from 'vuetify/components'
import BackupStatus from './BackupStatus.vue'

const vuetify = createVuetify({ components })
const state = (over = {}) => ({ busy: false, error: '', path: '', lastSaved: '', ...over })
const show = (props) => mount(BackupStatus, { props, global: { plugins: [vuetify] } })

describe('BackupStatus', () => {
  it.each([
    [true, '自动保存 SQL + Excel 成对备份', '立即备份'],
    [false, '网页测试：手动下载 SQL + Excel', '下载全量备份'],
  ])('native %s reads "%s" with the button "%s"', (native, line, button) => {
    const w = show({ state: state(), native })
    expect(w.find('.backup-status__title').text()).toBe('本地全量备份')
    expect(w.find('.backup-status__mode').text()).toBe(line)
    expect(w.find('button').text()).toBe(button)
    expect(w.find('.backup-status__saved').exists()).toBe(false)
    expect(w.find('.backup-status__path').exists()).toBe(false)
    expect(w.find('.backup-status__error').exists()).toBe(false)
  })

  it('shows the last save, the path and the error', () => {
    const w = show({
      state: state({ lastSaved: '2024/3/5 08:07:09', path: '/home/u/Documents/Quillory/backups', error: 'Invalid backup filename' }),
      native: true,
    })
    expect(w.find('.backup-status__saved').text()).toBe('最近备份：2024/3/5 08:07:09')
    expect(w.find('.backup-status__path').text()).toBe('/home/u/Documents/Quillory/backups')
    expect(w.find('.backup-status__error').text()).toContain('本地备份失败：Invalid backup filename')
  })

  it('sends backup when pressed and is disabled while busy', async () => {
    const w = show({ state: state(), native: true })
    await w.find('button').trigger('click')
    expect(w.emitted('backup')).toHaveLength(1)
    await w.setProps({ state: state({ busy: true }) })
    expect(w.find('button').attributes('disabled')).toBeDefined()
    await w.find('button').trigger('click')
    expect(w.emitted('backup')).toHaveLength(1)
  })
})

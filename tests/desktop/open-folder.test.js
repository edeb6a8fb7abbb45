// "打开文件夹" on a desktop with no application for folders (no file manager):
// the notice says the folder could not be opened instead of doing nothing.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtempSync, readdirSync, symlinkSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { useClientRig, signedInPage } from '../support/rig.js'

const skip = !process.env.DISPLAY ? 'needs a display' : false

// The system's data folders without their applications, so whatever this
// machine has installed, nothing handles inode/directory. The host's
// environment is taken from this process's when the rig starts it.
const shared = mkdtempSync(join(tmpdir(), 'quillory-no-apps-'))
for (const name of readdirSync('/usr/share')) {
  if (name !== 'applications') symlinkSync(join('/usr/share', name), join(shared, name))
}
process.env.XDG_DATA_DIRS = shared

const rig = useClientRig({ before, after }, { engine: 'webkit', account: { username: 'owner', password: 'open-folder-1' } })

test('opening the downloads folder with no file manager shows why in a notice', { skip }, async () => {
  const { page } = await signedInPage(rig)
  await page.locator('.v-navigation-drawer .v-list-item').filter({ hasText: '系统配置' }).first().click()
  await page.locator('.settings-page__tabs .v-btn').filter({ hasText: '备份与恢复' }).click()
  const panel = page.locator('.wide-main .transfer-panel')
  await panel.waitFor()
  await panel.locator('.transfer-panel__button').click()
  const saved = page.locator('.v-snackbar__wrapper').filter({ hasText: '已保存到' }).first()
  await saved.waitFor({ state: 'visible' })
  await saved.locator('.v-btn').filter({ hasText: '打开文件夹' }).click()
  const failed = page.locator('.v-snackbar__wrapper').filter({ hasText: '无法打开下载文件夹' }).first()
  await failed.waitFor({ state: 'visible' })
  assert.doesNotMatch((await failed.textContent()).trim(), /已保存到/)
})

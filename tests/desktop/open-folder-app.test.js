// "打开文件夹" where an application opens folders: the downloads folder is
// handed to it, and no failure is shown.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, symlinkSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { useClientRig, signedInPage } from '../support/rig.js'
import { until } from '../support/desktop.js'

const skip = !process.env.DISPLAY ? 'needs a display' : false

// Only the stand-in file manager below opens folders, whatever this machine
// has installed; the host's environment is taken from this process's.
const shared = mkdtempSync(join(tmpdir(), 'quillory-no-apps-'))
for (const name of readdirSync('/usr/share')) {
  if (name !== 'applications') symlinkSync(join('/usr/share', name), join(shared, name))
}
process.env.XDG_DATA_DIRS = shared

// It writes the URI it was given to a file, for the test to read.
const installFileManager = (home) => {
  const marker = join(home, 'opened.txt')
  mkdirSync(join(home, '.local/share/applications'), { recursive: true })
  writeFileSync(join(home, '.local/share/applications', 'quillory-test-files.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=Test files',
    `Exec=sh -c 'printf "%%s" "$1" > ${marker}' sh %u`, 'MimeType=inode/directory;', '',
  ].join('\n'))
  mkdirSync(join(home, '.config'), { recursive: true })
  writeFileSync(join(home, '.config', 'mimeapps.list'), '[Default Applications]\ninode/directory=quillory-test-files.desktop\n')
  return marker
}
let marker
const rig = useClientRig({ before, after }, {
  engine: 'webkit',
  account: { username: 'owner', password: 'open-folder-2' },
  setup: (r) => { marker = installFileManager(r.home.home) },
})

test('opening the downloads folder hands it to the desktop\'s file manager', { skip }, async () => {
  const { page } = await signedInPage(rig)
  await page.locator('.v-navigation-drawer .v-list-item').filter({ hasText: '系统配置' }).first().click()
  await page.locator('.settings-page__tabs .v-btn').filter({ hasText: '备份与恢复' }).click()
  const panel = page.locator('.wide-main .transfer-panel')
  await panel.waitFor()
  await panel.locator('.transfer-panel__button').click()
  const saved = page.locator('.v-snackbar__wrapper').filter({ hasText: '已保存到' }).first()
  await saved.waitFor({ state: 'visible' })
  await saved.locator('.v-btn').filter({ hasText: '打开文件夹' }).click()
  const opened = await until(() => { try { return readFileSync(marker, 'utf8') } catch { return null } }, 20000, 'the file manager')
  // A URI or, as GIO gives local files to some programs, a path.
  const folder = opened.startsWith('/') ? opened : decodeURIComponent(new URL(opened).pathname)
  assert.equal(folder.replace(/\/$/, ''), join(rig.home.home, 'Downloads'))
  assert.equal(await page.locator('.v-snackbar__wrapper').filter({ hasText: '无法打开下载文件夹' }).count(), 0)
})

// Downloads in the program's own engine: the exports land in the XDG
// downloads folder under names that never replace a file, and the notice
// says where (the folder as the user knows it) or why not.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { useClientRig, signedInPage } from '../support/rig.js'
import { until } from '../support/desktop.js'

const ACCOUNT = { username: 'owner', password: 'downloads-1' }
const skip = !process.env.DISPLAY ? 'needs a display' : false

// As xdg-user-dirs writes it for a Chinese desktop; read by the host at every download.
const pointDownloadsAt = (home, folder) => {
  mkdirSync(join(home, '.config'), { recursive: true })
  writeFileSync(join(home, '.config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="$HOME/${folder}"\n`)
}
const rig = useClientRig({ before, after }, {
  engine: 'webkit',
  account: ACCOUNT,
  setup: (r) => pointDownloadsAt(r.home.home, '下载'),
})
const downloads = () => join(rig.home.home, '下载')
const listed = () => {
  try {
    return readdirSync(downloads()).sort()
  } catch {
    return []
  }
}

async function backupPanel() {
  const { page } = await signedInPage(rig)
  await page.locator('.v-navigation-drawer .v-list-item').filter({ hasText: '系统配置' }).first().click()
  await page.locator('.settings-page__tabs .v-btn').filter({ hasText: '备份与恢复' }).click()
  const panel = page.locator('.wide-main .transfer-panel')
  await panel.waitFor()
  return { page, panel }
}

// The text of the notice that holds `part`, then closed by its own button.
async function noticeWith(page, part) {
  const bar = page.locator('.v-snackbar__wrapper').filter({ hasText: part }).first()
  await bar.waitFor({ state: 'visible' })
  const text = (await bar.textContent()).trim()
  await bar.locator('[aria-label="关闭提示"]').click()
  await bar.waitFor({ state: 'hidden' })
  return text
}

test('two exports of one scope give two files in the downloads folder, each named by its notice', { skip }, async () => {
  const { page, panel } = await backupPanel()
  const saved = []
  // A file being written stands beside them under a hidden name until it is whole.
  const finished = () => listed().filter((n) => !n.startsWith('.'))
  for (let round = 1; round <= 2; round++) {
    const before = finished()
    await panel.locator('.transfer-panel__button').click()
    const files = await until(() => (finished().length === round ? finished() : null), 20000, `export ${round}`)
    const added = files.filter((n) => !before.includes(n))
    assert.equal(added.length, 1, files.join(', '))
    saved.push({ name: added[0], notice: await noticeWith(page, '已保存到 下载/') })
  }
  const [first, second] = saved
  assert.match(first.name, /^ledger-export-.*\.xlsx$/)
  assert.equal(second.name, first.name.replace(/\.xlsx$/, ' (1).xlsx'))
  for (const { name, notice } of saved) {
    assert.deepEqual([...readFileSync(join(downloads(), name)).subarray(0, 2)], [0x50, 0x4b], name)
    assert.ok(notice.includes(`已保存到 下载/${name}`), notice)
    assert.ok(notice.includes('打开文件夹'), notice)
  }

  // The SQL download says where it went in the backup status.
  await panel.locator('.transfer-panel__sql').click()
  const status = panel.locator('.backup-status__path').filter({ hasText: '已保存到 下载/' }).first()
  await status.waitFor()
  const sqlName = await until(() => listed().find((n) => n.endsWith('.sql')), 10000, 'the SQL file')
  assert.equal((await status.textContent()).trim(), `已保存到 下载/${sqlName}`)
  assert.ok(readFileSync(join(downloads(), sqlName), 'utf8').startsWith('-- QUILLORY_SQL_BACKUP'))
  // Nothing half-written is left beside them.
  assert.deepEqual(listed().filter((n) => n.startsWith('.')), [])
})

test('a downloads folder that cannot be made: the notice says the file was not saved', { skip }, async () => {
  writeFileSync(join(rig.home.home, 'blocked'), 'a file where the folder should be')
  pointDownloadsAt(rig.home.home, 'blocked/下载')
  const { page, panel } = await backupPanel()
  await panel.locator('.transfer-panel__button').click()
  const text = await noticeWith(page, '文件未能保存到下载文件夹')
  assert.match(text, /文件未能保存到下载文件夹：Not a directory/)
  assert.doesNotMatch(text, /已保存到|已开始下载/)
  pointDownloadsAt(rig.home.home, '下载')
})

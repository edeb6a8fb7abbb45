// The settings editors' state and actions: loading and saving the shared
// settings record, the branding cache and the icon picker.
import { computed, markRaw, reactive, watch } from 'vue'
import { useFeatureContext } from '../app/context.js'
import { PRODUCT_NAME } from '../ledger/records.js'
import {
  appliedSettings, cacheEntries, defaultMenuIconMap, EXAMPLE_ICON_CLASS, logoFileProblem, menuIconsJson,
  normaliseMenuIcons, recordOf, registrationChanges, titleToSave,
} from './settingsRules.js'
import { buildIconCatalogue, pageCountOf, pageOf, searchIcons } from './iconCatalogue.js'
import { copyText } from './copyText.js'
import { INVALID_NUMBER_MESSAGE, isBadNumber } from '../forms/typedNumber.js'

export const useSettingsContext = () => useFeatureContext('settings')

function readAsDataUrl(file, win) {
  return new Promise((resolve, reject) => {
    const reader = new win.FileReader()
    reader.onload = () => resolve(typeof reader.result === 'string' ? reader.result : String(reader.result ?? ''))
    reader.onerror = () => reject(reader.error || new Error('read failed'))
    reader.readAsDataURL(file)
  })
}

export function useSettings({ appearance, ledgerApi, notify, requestAutoBackup, win = window, catalogue }) {
  const picker = reactive({ iconSearch: '', iconPage: 1 })
  // thousands of entries, read only: no reactive proxies for them
  const iconCatalogue = markRaw(catalogue || buildIconCatalogue())
  const matches = computed(() => searchIcons(iconCatalogue, picker.iconSearch))
  const pageCount = computed(() => pageCountOf(matches.value.length))
  const pageIcons = computed(() => pageOf(matches.value, picker.iconPage))
  watch(() => picker.iconSearch, () => { picker.iconPage = 1 })
  watch(pageCount, (count) => { if (picker.iconPage > count) picker.iconPage = count })

  function applySettings(record) {
    Object.assign(appearance, appliedSettings(record))
    win.document.title = appearance.appTitle
  }

  // Throws when the storage refuses a write.
  function writeCache() {
    const storage = win.localStorage
    for (const [key, value] of cacheEntries(appearance)) storage.setItem(key, value)
  }

  async function loadSettings() {
    const record = recordOf(await ledgerApi.settings())
    applySettings(record)
    writeCache()
  }

  async function saveSettings(changes, successText) {
    const record = recordOf(await ledgerApi.updateSettings(changes))
    applySettings(record)
    writeCache()
    requestAutoBackup()
    if (successText) notify(successText)
    return record
  }

  async function save(changes, successText, fallback) {
    try {
      await saveSettings(changes, successText)
    } catch (error) {
      notify(error?.message || fallback, 'error')
      await loadSettings().catch(() => {})
    }
  }

  function saveAppTitle() {
    appearance.appTitle = titleToSave(appearance.appTitle)
    return save({ app_title: appearance.appTitle }, '应用标题已同步保存', '应用标题保存失败，请检查网络')
  }

  function resetAppTitle() {
    appearance.appTitle = PRODUCT_NAME
    return save({ app_title: PRODUCT_NAME }, '已恢复默认应用标题', '恢复默认标题失败，请检查网络')
  }

  function chooseLogoFile(input) {
    input?.click()
  }

  async function onLogoFileChosen(event) {
    const input = event?.target
    const file = input?.files?.[0]
    if (input) input.value = ''
    if (!file) return
    const problem = logoFileProblem(file)
    if (problem) {
      notify(problem, 'error')
      return
    }
    let dataUrl
    try {
      dataUrl = await readAsDataUrl(file, win)
    } catch {
      notify('图标读取失败，请重试', 'error')
      return
    }
    appearance.logoDataUrl = dataUrl
    await save({ logo_data_url: dataUrl }, '品牌图标已同步保存', '品牌图标保存失败，请检查网络')
  }

  function removeLogo() {
    appearance.logoDataUrl = ''
    return save({ logo_data_url: '' }, '已恢复默认品牌图标', '恢复默认图标失败，请检查网络')
  }

  function saveMenuIcons() {
    appearance.menuIcons = normaliseMenuIcons(appearance.menuIcons)
    return save({ menu_icons_json: menuIconsJson(appearance.menuIcons) }, '菜单图标已同步保存', '菜单图标保存失败，请检查网络')
  }

  function resetMenuIcons() {
    appearance.menuIcons = defaultMenuIconMap()
    return save({ menu_icons_json: menuIconsJson(appearance.menuIcons) }, '已恢复默认菜单图标', '恢复默认菜单图标失败，请检查网络')
  }

  async function saveRegistrationSettings() {
    if (isBadNumber(appearance.registrationLimit)) {
      notify(`最多注册账号数：${INVALID_NUMBER_MESSAGE}`, 'error')
      return
    }
    return save(registrationChanges(appearance.allowRegistration, appearance.registrationLimit),
      '账号注册设置已同步保存', '账号注册设置保存失败，请检查网络')
  }

  async function copyIconClass(text) {
    if (await copyText(text, win)) notify('Font Awesome 图标类名已复制')
    else notify(`请手动复制：${text}`, 'warning')
  }

  const copyIconExample = () => copyIconClass(EXAMPLE_ICON_CLASS)

  return reactive({
    appearance,
    picker,
    iconCatalogue,
    matches,
    pageCount,
    pageIcons,
    applySettings,
    loadSettings,
    saveSettings,
    saveAppTitle,
    resetAppTitle,
    chooseLogoFile,
    onLogoFileChosen,
    removeLogo,
    saveMenuIcons,
    resetMenuIcons,
    saveRegistrationSettings,
    copyIconClass,
    copyIconExample,
  })
}

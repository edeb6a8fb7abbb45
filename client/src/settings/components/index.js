import './settings.css'

export { default as SettingsGeneral } from './SettingsGeneral.vue'
export { default as MenuBlock } from './MenuBlock.vue'
export { default as SystemSettingsSection } from './SystemSettingsSection.vue'
export { default as MenuSettingsSection } from './MenuSettingsSection.vue'
export { default as NarrowSettingsPage } from './NarrowSettingsPage.vue'

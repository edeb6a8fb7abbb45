// Start of the embedded client: UI kit, icons, theme and the root component.
import { createApp } from 'vue'
import { createVuetify } from 'vuetify'
import * as components from 'vuetify/components'
import * as directives from 'vuetify/directives'
import { aliases } from 'vuetify/iconsets/fa'
import { zhHans } from 'vuetify/locale'
import { library } from '@fortawesome/fontawesome-svg-core'
import { fas } from '@fortawesome/free-solid-svg-icons'
import { far } from '@fortawesome/free-regular-svg-icons'
import { fab } from '@fortawesome/free-brands-svg-icons'
import { FontAwesomeIcon } from '@fortawesome/vue-fontawesome'
import { FaClassIcon } from './icons/FaClassIcon.js'
import App from './App.vue'

export const ledgerLight = {
  dark: false,
  colors: {
    primary: '#3b4f6b',
    secondary: '#6f7c8f',
    background: '#f8f9fb',
    surface: '#ffffff',
    success: '#2f6b4f',
    warning: '#9a6a2f',
    error: '#a24d4d',
  },
}

const fieldDefaults = { variant: 'filled', density: 'comfortable' }

export function createLedgerVuetify() {
  return createVuetify({
    components,
    directives,
    icons: { defaultSet: 'fa', aliases, sets: { fa: { component: FaClassIcon } } },
    locale: { locale: 'zhHans', messages: { zhHans } },
    theme: { defaultTheme: 'ledgerLight', themes: { ledgerLight } },
    defaults: {
      VCard: { rounded: 'sm', elevation: 0 },
      VBtn: { style: 'text-transform: none' },
      VTextField: fieldDefaults,
      VSelect: fieldDefaults,
      VTextarea: fieldDefaults,
      VAutocomplete: fieldDefaults,
      VCombobox: fieldDefaults,
      // A back step closes dialogs through the client's own rules, and the
      // focus must be free to reach the notice bar and other dialogs.
      VDialog: { closeOnBack: false, retainFocus: false },
    },
  })
}

let iconsAdded = false
export function addIconPacks() {
  if (iconsAdded) return
  library.add(fas, far, fab)
  iconsAdded = true
}

export function mountClient(selector = '#app') {
  addIconPacks()
  const app = createApp(App)
  app.component('FaIcon', FontAwesomeIcon)
  app.use(createLedgerVuetify())
  app.mount(selector)
  return app
}

// Mounts a component with the UI kit and the given feature contexts
// provided, as App provides them.
import { defineComponent, h, provide } from 'vue'
import { mount } from '@vue/test-utils'
import { addIconPacks, createLedgerVuetify } from '../src/mount.js'
import { APP_CONTEXT, featureKey } from '../src/app/context.js'

addIconPacks()

// `contexts`: { featureName: context }, `app`: the App context if needed.
export function mountWith(component, { props = {}, contexts = {}, app, attachTo } = {}) {
  const Host = defineComponent({
    setup() {
      if (app) provide(APP_CONTEXT, app)
      for (const [name, ctx] of Object.entries(contexts)) provide(featureKey(name), ctx)
      return () => h(component, props)
    },
  })
  return mount(Host, { global: { plugins: [createLedgerVuetify()], stubs: { FaIcon: true } }, attachTo })
}

// How components reach App: the app itself and each feature's context,
// provided by App under the feature's name.
import { inject, provide } from 'vue'

export const APP_CONTEXT = Symbol('quillory-app')

export const featureKey = (name) => `quillory-feature:${name}`

export function useAppContext() {
  const ctx = inject(APP_CONTEXT, null)
  if (!ctx) throw new Error('useAppContext outside App')
  return ctx
}

export function useFeatureContext(name) {
  const ctx = inject(featureKey(name), null)
  if (!ctx) throw new Error(`no context of the feature ${name}`)
  return ctx
}

export function provideApp(app) {
  provide(APP_CONTEXT, app)
  for (const [name, ctx] of Object.entries(app.features)) if (ctx) provide(featureKey(name), ctx)
}

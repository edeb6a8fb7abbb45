// Decides which client the page runs: a remote client named by the update
// host's manifest (desktop host only), else the embedded one.

// Filled in with the hashed asset names when the client is built.
export const EMBEDDED_CLIENT = {
  module: '__QUILLORY_MAIN_MODULE__',
  styleSheet: '__QUILLORY_MAIN_STYLE__',
}

export const UPDATE_HOST = import.meta.env.QUILLORY_LEDGER_ORIGIN
const REMOTE_PATH = '/client/'

function defaultEnv() {
  return {
    window,
    document,
    fetch: (...args) => window.fetch(...args),
    importModule: (url) => import(/* @vite-ignore */ url),
    now: () => Date.now(),
    updateHost: UPDATE_HOST,
    embedded: EMBEDDED_CLIENT,
  }
}

function withDefaults(env) {
  return { ...defaultEnv(), ...env }
}

// The main module's insideHost (host/presence.js) by the same rule: the boot
// module is an entry of its own and shares no module with the main one (a
// shared chunk would be a file outside the asset table).
export function detectHost(win = window) {
  return Boolean(win && (win.__QUILLORY_HOST_INTERNALS__ || win.__QUILLORY_HOST__))
}

function versionQuery(version, now) {
  const missing = version === undefined || version === null || version === '' || version === 0
  return encodeURIComponent(String(missing ? now() : version))
}

function isRemoteClientUrl(url, updateHost) {
  return url.protocol === 'https:' && url.origin === new URL(updateHost).origin &&
    url.pathname.startsWith(REMOTE_PATH)
}

export async function loadRemoteClient(manifest, env = {}) {
  env = withDefaults(env)
  if (!manifest || typeof manifest !== 'object' || !manifest.enabled) return false
  if (!manifest.entry || !manifest.css) return false
  const v = versionQuery(manifest.version, env.now)
  const base = new URL(REMOTE_PATH, env.updateHost)
  const css = new URL(String(manifest.css), base)
  const entry = new URL(String(manifest.entry), base)
  if (!isRemoteClientUrl(css, env.updateHost) || !isRemoteClientUrl(entry, env.updateHost)) return false

  const link = env.document.createElement('link')
  link.rel = 'stylesheet'
  link.href = `${css.href}?v=${v}`
  env.document.head.appendChild(link)
  await env.importModule(`${entry.href}?v=${v}`)
  return true
}

function findLink(doc, rel, href) {
  return [...doc.head.querySelectorAll('link')].find(
    (l) => l.getAttribute('rel') === rel && l.getAttribute('href') === href)
}

function makeLink(doc, rel, href) {
  const link = doc.createElement('link')
  link.setAttribute('rel', rel)
  link.setAttribute('href', href)
  link.setAttribute('crossorigin', '')
  return link
}

function styleSheetLoaded(link) {
  return new Promise((resolve, reject) => {
    link.addEventListener('load', () => resolve(), { once: true })
    link.addEventListener('error', () => reject(new Error(`style sheet failed: ${link.href}`)), { once: true })
  })
}

export async function loadEmbeddedClient(env = {}) {
  env = withDefaults(env)
  const doc = env.document
  const { module, styleSheet } = env.embedded
  let pending = null
  // A second call after a failed style sheet finds the link in place and
  // imports the module without waiting again.
  if (!findLink(doc, 'stylesheet', styleSheet)) {
    const link = makeLink(doc, 'stylesheet', styleSheet)
    pending = styleSheetLoaded(link)
    doc.head.appendChild(link)
  }
  if (!findLink(doc, 'modulepreload', module)) doc.head.appendChild(makeLink(doc, 'modulepreload', module))
  if (pending) await pending
  await env.importModule(module)
}

async function bootSequence(env) {
  if (detectHost(env.window)) {
    try {
      const url = `${new URL('/client/manifest.json', env.updateHost).href}?t=${env.now()}`
      const answer = await env.fetch(url, { cache: 'no-store' })
      if (answer.ok) {
        const manifest = JSON.parse(await answer.text())
        if (await loadRemoteClient(manifest, env)) return
      }
    } catch {
      // Any trouble with the manifest or the remote client means the embedded one.
    }
  }
  await loadEmbeddedClient(env)
}

export async function bootClient(env = {}) {
  env = withDefaults(env)
  try {
    await bootSequence(env)
  } catch {
    await loadEmbeddedClient(env)
  }
}

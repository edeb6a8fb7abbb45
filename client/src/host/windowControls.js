// Window controls of the window bar. Inside the desktop host the host
// bridge's window module is loaded on first use and kept; in a plain browser
// every control does nothing.
import { insideHost } from './presence.js'

export function createWindowControls({ win = window, loadWindowModule = () => import('./window.js') } = {}) {
  let current = null

  function currentWindow() {
    if (!current) {
      current = loadWindowModule().then((m) => m.getCurrentWindow())
      current.catch(() => { current = null })
    }
    return current
  }

  function control(name) {
    return async () => {
      if (!insideHost(win)) return undefined
      const w = await currentWindow()
      return w[name]()
    }
  }

  return {
    close: control('close'),
    minimize: control('minimize'),
    toggleMaximize: control('toggleMaximize'),
  }
}

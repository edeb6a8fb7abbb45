// Page side of the host bridge: the current window.
import { currentWindowLabel, invoke } from './core.js'

class HostWindow {
  constructor(label) {
    this.label = label
  }

  #call(command) {
    return invoke(`plugin:window|${command}`, { label: this.label })
  }

  close() {
    return this.#call('close')
  }

  minimize() {
    return this.#call('minimize')
  }

  toggleMaximize() {
    return this.#call('toggle_maximize')
  }

  // Only while the left button is held down over the page.
  startDragging() {
    return this.#call('start_dragging')
  }

  isMaximized() {
    return this.#call('is_maximized')
  }
}

export function getCurrentWindow() {
  return new HostWindow(currentWindowLabel())
}

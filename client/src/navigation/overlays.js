// Closing the topmost overlay on a back step. Named overlays come first, in
// the order given; then any visible role="dialog" element.

function isVisible(el, win) {
  const style = win.getComputedStyle(el)
  if (style.display === 'none' || style.visibility === 'hidden') return false
  const opacity = style.opacity === '' ? 1 : Number(style.opacity)
  if (!(opacity > 0)) return false
  const box = el.getBoundingClientRect()
  return box.width > 0 && box.height > 0
}

function escapeEvent(win) {
  return new win.KeyboardEvent('keydown', { key: 'Escape', code: 'Escape', keyCode: 27, bubbles: true, cancelable: true })
}

// `overlays`: [{ isOpen(), close() }] in the order they are tried.
export function closeTopmostOverlay(overlays = [], doc = document) {
  for (const overlay of overlays) {
    if (overlay.isOpen()) {
      overlay.close()
      return true
    }
  }
  const win = doc.defaultView
  const dialog = [...doc.querySelectorAll('[role="dialog"]')].find((el) => isVisible(el, win))
  if (!dialog) return false
  const closer = dialog.querySelector('[data-android-dialog-close]')
  if (closer) {
    closer.click()
  } else {
    const event = escapeEvent(win)
    dialog.dispatchEvent(event)
    doc.dispatchEvent(event)
  }
  return true
}

// The client's single transient notice, with at most one action button
// ({ text, run }). Each notice starts its own timer and earlier timers are
// not cancelled.
import { reactive } from 'vue'

export const NOTICE_MS = 2600
// Long enough to read the text and reach the button.
export const ACTION_NOTICE_MS = 8000

export function createNotice({ setTimer = (fn, ms) => setTimeout(fn, ms) } = {}) {
  const notice = reactive({ show: false, text: '', color: 'success', action: null })
  function notify(text, color = 'success', action = null) {
    notice.show = true
    notice.text = text
    notice.color = color
    notice.action = action
    setTimer(() => { notice.show = false }, action ? ACTION_NOTICE_MS : NOTICE_MS)
  }
  return { notice, notify }
}

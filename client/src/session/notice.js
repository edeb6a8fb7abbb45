// The client's single transient notice. Each notice starts its own timer and
// earlier timers are not cancelled.
import { reactive } from 'vue'

export const NOTICE_MS = 2600

export function createNotice({ setTimer = (fn, ms) => setTimeout(fn, ms) } = {}) {
  const notice = reactive({ show: false, text: '', color: 'success' })
  function notify(text, color = 'success') {
    notice.show = true
    notice.text = text
    notice.color = color
    setTimer(() => { notice.show = false }, NOTICE_MS)
  }
  return { notice, notify }
}

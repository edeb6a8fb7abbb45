// The page's side of the sale benches: a 4 ms heartbeat that logs every
// stall, the marks of a sale (the order's answer, its row first in the
// history list), and the backup pairs on disk.
import { existsSync, readdirSync, statSync } from 'node:fs'
import { join } from 'node:path'

// The heartbeat and the sale's marks: when the order's answer came, and
// when its row was first in the history list (checked every frame).
export const PROBE = `
  if (!window.__beat) {
    const beat = (window.__beat = { last: performance.now(), stall: 0, since: performance.now(), log: [], sale: null })
    ;(function tick() {
      const now = performance.now()
      if (now - beat.last > 40) beat.log.push([Math.round(beat.last - beat.since), Math.round(now - beat.last)])
      beat.stall = Math.max(beat.stall, now - beat.last)
      beat.last = now
      setTimeout(tick, 4)
    })()
    const send = window.fetch
    window.fetch = function (input, init) {
      const answer = send.apply(this, arguments)
      const post = String(init?.method || '').toUpperCase() === 'POST' && /\\/api\\/orders$/.test(String(input?.url ?? input))
      if (post && beat.sale) {
        answer.then((a) => a.clone().json()).then((body) => {
          beat.sale.answered = performance.now()
          beat.sale.orderNo = body?.data?.order_no ?? body?.order_no
        }, () => {})
      }
      return answer
    }
    const look = () => {
      const sale = beat.sale
      if (sale && sale.orderNo && !sale.shown) {
        const row = document.querySelector('.history-view--wide .history-row')
        if (row && row.textContent.includes(sale.orderNo) && row.getBoundingClientRect().height > 0) sale.shown = performance.now()
      }
    }
    // Looked for once a frame, before the frame's own layout: a look on
    // every change of the page would force a layout each time.
    ;(function frame() { look(); requestAnimationFrame(frame) })()
  }`
export const RESET = `Object.assign(window.__beat, { stall: 0, since: performance.now(), last: performance.now(), log: [] }); return true`
export const READ = `return { stall: window.__beat.stall, log: window.__beat.log, sale: window.__beat.sale }`

// The newest backup pair's time (ms since the epoch), 0 for none, and
// whether a write is under way (its temporary files).
export function backupsOf(home) {
  const dir = join(home.home, 'Documents', 'Quillory', 'backups')
  const names = existsSync(dir) ? readdirSync(dir) : []
  const newest = Math.max(0, ...names.filter((f) => f.endsWith('.xlsx')).map((f) => statSync(join(dir, f)).mtimeMs))
  return { newest, writing: names.some((f) => f.startsWith('.tmp')) }
}

// A pass written after `since` (ms since the epoch), and none writing.
export const passWritten = (home, since) => () => {
  const b = backupsOf(home)
  return b.newest > since && !b.writing
}


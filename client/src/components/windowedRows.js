// Long lists keep in the document only the rows near what is on screen,
// with a spacer above and below for the rest: this engine spends about
// 20 µs on style and layout per element, so three hundred table rows cost
// the page a quarter of a second each time they are built or shown again.
// The window follows the scrolling of the main area (or of the page) and
// the size of the list.
import { computed, onActivated, onBeforeUnmount, onDeactivated, onMounted, reactive, ref, watch, nextTick } from 'vue'

// How many rows a list shows before it has measured anything, and beyond
// the visible ones above and below.
export const FIRST_ROWS = 24
export const OVERSCAN = 4

// The visible rows of a list of `count` rows of about `height` px each, at
// `offset` px from the top of the list scrolled `scrollTop` px into a view
// `viewHeight` px high, with `overscan` more on each side.
export function visibleRange({ count, height, offset, viewHeight, overscan = OVERSCAN }) {
  if (count <= 0) return { start: 0, end: 0 }
  const h = height > 0 ? height : 1
  const onScreen = Math.ceil(Math.max(0, viewHeight) / h)
  // Scrolled past the end (the list has just become shorter): its last rows.
  const first = Math.min(Math.floor(Math.max(0, -offset) / h), Math.max(0, count - onScreen))
  const last = first + onScreen
  const start = Math.max(0, Math.min(count, first - overscan))
  const end = Math.max(start, Math.min(count, last + overscan))
  return { start, end }
}

function scrollerOf(el) {
  return el?.closest?.('.v-main__scroller') ?? null
}

// count(): the number of rows; estimate: the height of a row until one is
// measured. Bind `anchor` to the element that holds the rows; draw
// rows start..end, with `padTop` and `padBottom` px of spacer around them.
export function useWindowedRows(count, { estimate = 56, overscan = OVERSCAN, first = FIRST_ROWS } = {}) {
  const anchor = ref(null)
  const state = reactive({ start: 0, end: Math.min(count(), first), height: estimate })
  let scroller = null
  let frame = 0
  let active = true

  function measure() {
    const el = anchor.value
    if (!el) return
    // The mean height of the rows drawn now (spacers aside).
    const rows = [...el.children].filter((r) => !r.hasAttribute('data-window-pad'))
    if (rows.length) {
      const total = rows.reduce((n, r) => n + r.getBoundingClientRect().height, 0)
      if (total > 0) state.height = total / rows.length
    }
  }

  function update() {
    frame = 0
    const el = anchor.value
    const n = count()
    if (!active || !el) return
    measure()
    const view = scroller ?? document.documentElement
    const viewTop = scroller ? scroller.getBoundingClientRect().top : 0
    // (the spacer above is part of the list, which starts where it starts)
    const offset = el.getBoundingClientRect().top - viewTop
    const { start, end } = visibleRange({ count: n, height: state.height, offset, viewHeight: view.clientHeight, overscan })
    state.start = start
    state.end = end
  }

  function schedule() {
    if (!frame) frame = requestAnimationFrame(update)
  }

  function attach() {
    scroller = scrollerOf(anchor.value)
    ;(scroller ?? window).addEventListener('scroll', schedule, { passive: true })
    window.addEventListener('resize', schedule)
    schedule()
  }
  function detach() {
    ;(scroller ?? window).removeEventListener('scroll', schedule)
    window.removeEventListener('resize', schedule)
    if (frame) cancelAnimationFrame(frame)
    frame = 0
  }

  onMounted(attach)
  onBeforeUnmount(detach)
  onDeactivated(() => { active = false; detach() })
  onActivated(() => { active = true; attach() })

  // A new list: keep the window where it is, within the new length, and
  // look again once it is drawn.
  watch(count, (n) => {
    state.end = Math.min(n, Math.max(state.end, Math.min(n, first)))
    state.start = Math.min(state.start, state.end)
    nextTick(schedule)
  })

  return {
    anchor,
    start: computed(() => state.start),
    end: computed(() => state.end),
    padTop: computed(() => Math.round(state.start * state.height)),
    padBottom: computed(() => Math.round(Math.max(0, count() - state.end) * state.height)),
  }
}

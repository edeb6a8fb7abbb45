// The signed-in application's live data: event stream, 60-second poll,
// reloads by resource and the page's visibility.
import { eventsUrl } from '../ledger/token.js'

export const POLL_MS = 60000

// deps: runLoaders(names) -> their settled results, reloadsFor(resource) ->
// loader names, startLoads (names), requestAutoBackup(), confirmations() ->
// [{ isOpen, close }] in the order tried, onStartLoadFailed(name, reason).
export function createLiveData({ win = window, deps }) {
  let refreshing = null
  const asked = new Set()
  let stream = null
  let pollTimer = null

  const autoBackup = () => {
    try { deps.requestAutoBackup() } catch { /* the scheduler reports its own trouble */ }
  }
  const visible = () => win.document.visibilityState === 'visible'

  // One reload at a time. What is asked for while one runs is remembered and
  // reloaded once when it ends, however many asks came in meanwhile: a change
  // announced during a reload is not lost until the next poll.
  async function refreshResources(resource = 'all') {
    if (refreshing) {
      asked.add(resource)
      return refreshing
    }
    refreshing = reloadUntilCaughtUp(deps.reloadsFor(resource))
    try {
      await refreshing
    } finally {
      refreshing = null
    }
  }

  async function reloadUntilCaughtUp(names) {
    for (;;) {
      await deps.runLoaders(names)
      if (asked.size === 0) return
      const resources = [...asked]
      asked.clear()
      names = [...new Set(resources.flatMap((r) => deps.reloadsFor(r)))]
    }
  }

  function onDataChange(event) {
    let payload
    try {
      payload = JSON.parse(event.data ?? '{}')
    } catch {
      payload = {}
    }
    autoBackup()
    const resource = payload && typeof payload === 'object' && payload.resource ? payload.resource : 'all'
    refreshResources(resource)
  }

  function closeEventStream() {
    if (stream) stream.close()
    stream = null
  }

  function openEventStream() {
    if (typeof win.EventSource !== 'function') return
    closeEventStream()
    try {
      stream = new win.EventSource(eventsUrl())
      stream.addEventListener('open', autoBackup)
      stream.addEventListener('data-change', onDataChange)
    } catch {
      stream = null
    }
  }

  function handleVisibilityChange() {
    if (visible()) {
      autoBackup()
      refreshResources('all')
    }
    const open = (deps.confirmations?.() ?? []).find((c) => c.isOpen())
    if (open) open.close()
  }

  function poll() {
    if (visible()) refreshResources('all')
    if (visible()) autoBackup()
  }

  // Steps of startApp after the navigation's: listeners, stream, poll, loads.
  async function start() {
    win.document.addEventListener('visibilitychange', handleVisibilityChange)
    openEventStream()
    autoBackup()
    win.addEventListener('online', autoBackup)
    pollTimer = win.setInterval(poll, POLL_MS)
    const results = await deps.runLoaders(deps.startLoads)
    results.forEach((result, i) => {
      if (result.status === 'rejected') deps.onStartLoadFailed?.(deps.startLoads[i], result.reason)
    })
  }

  function stop() {
    closeEventStream()
    if (pollTimer !== null) win.clearInterval(pollTimer)
    pollTimer = null
    win.removeEventListener('online', autoBackup)
    win.document.removeEventListener('visibilitychange', handleVisibilityChange)
  }

  return {
    start, stop, openEventStream, refreshResources, handleVisibilityChange,
    get eventStream() { return stream },
  }
}

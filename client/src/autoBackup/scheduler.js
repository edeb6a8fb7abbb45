// Keeps one local backup run at a time: every request joins the current run
// or starts one, and requests that arrive meanwhile add at most one pass.

import { NOT_MODIFIED } from '../ledger/request.js'

export const RETRY_DELAY_MS = 30000
const STEM_REVISION_CHARS = 12

export function isCompleteBundle(bundle) {
  return (
    bundle != null &&
    bundle.meta != null &&
    typeof bundle.meta.revision === 'string' &&
    bundle.meta.revision !== '' &&
    bundle.data != null &&
    Array.isArray(bundle.data.orders) &&
    typeof bundle.sql === 'string'
  )
}

export function backupFileStem(meta, fallback = () => '') {
  const stem = meta?.file_stem
  if (typeof stem === 'string' && stem !== '') return stem
  const revision = meta?.revision
  if (revision !== undefined && revision !== null && String(revision) !== '') {
    return 'ledger-' + String(revision).slice(0, STEM_REVISION_CHARS)
  }
  return 'ledger-' + fallback()
}

export function localTimeText(date = new Date()) {
  return date.toLocaleString('zh-CN')
}

// The text the backup status shows after "本地备份失败："; an error without a
// message shows its name rather than nothing.
export function errorText(err) {
  if (err !== null && typeof err === 'object') {
    const message = err.message === undefined || err.message === null ? '' : String(err.message)
    return message || String(err.name || '未知错误')
  }
  const text = err === undefined || err === null ? '' : String(err)
  return text || '未知错误'
}

// `releaseSnapshot` (optional) hears when a pass is done with its bundle,
// whatever the outcome, so that whoever holds the bundle's data can drop it.
// `written` (optional) remembers the revision of the last pair written, past
// this page: `get()` at the start, `set(revision)` after each write; a start
// then writes nothing while the ledger is as the last pair holds it.
export function createBackupScheduler({ fetchSnapshot, createWorkbook, writeBundle, onState, releaseSnapshot = () => {}, written = null }) {
  let current = null
  let again = false
  let lastRevision = written?.get() ?? null
  let stopped = false
  let retryTimer = null

  function cancelRetry() {
    if (retryTimer !== null) {
      clearTimeout(retryTimer)
      retryTimer = null
    }
  }

  async function pass() {
    again = false
    // The service answers "not modified" when it still has the revision we
    // wrote last: the same as fetching it and finding it unchanged.
    const bundle = await fetchSnapshot({ ifNoneMatch: lastRevision })
    if (bundle === NOT_MODIFIED) {
      onState({ error: '' })
      return
    }
    try {
      await writeSnapshot(bundle)
    } finally {
      releaseSnapshot(bundle)
    }
  }

  async function writeSnapshot(bundle) {
    if (!isCompleteBundle(bundle)) throw new Error('备份数据不完整')
    const { revision } = bundle.meta
    // The newest state is on disk: an error of an earlier pass no longer holds.
    if (revision === lastRevision) {
      onState({ error: '' })
      return
    }
    onState({ busy: true, error: '' })
    const excelBytes = await createWorkbook(bundle)
    const path = await writeBundle({
      excelBytes,
      sql: bundle.sql,
      fileStem: backupFileStem(bundle.meta),
      revision,
    })
    lastRevision = revision
    written?.set(revision)
    onState({ busy: false, error: '', path: String(path ?? ''), lastSaved: localTimeText() })
  }

  async function run() {
    // The first pass clears `again` before its first await, so requests made
    // after this one add exactly one more pass; `current` is set by then too.
    try {
      while (again && !stopped) await pass()
    } catch (err) {
      onState({ busy: false, error: errorText(err) })
      again = true
      if (!stopped) {
        retryTimer = setTimeout(() => {
          retryTimer = null
          request()
        }, RETRY_DELAY_MS)
      }
    } finally {
      current = null
    }
  }

  function request(force = false) {
    if (stopped) return Promise.resolve()
    if (force) {
      lastRevision = null
      written?.set(null)
    }
    again = true
    cancelRetry()
    if (current === null) current = run()
    return current
  }

  function stop() {
    stopped = true
    cancelRetry()
  }

  return { request, stop }
}

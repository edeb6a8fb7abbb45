// Where the desktop host put a download: the host tells the page by its
// download event, which names the URL that was downloaded.
import { invoke } from './core.js'

// The host answers every download it starts; a blob URL lives this long.
export const DOWNLOAD_ANSWER_MS = 60000

const failed = (reason) => new Error(`文件未能保存到下载文件夹：${reason}`)

// Starts listening for the download of url; call it before the download
// starts. Answers { outcome }, a promise of { path, folder, folderName,
// fileName } that rejects when the file could not be saved, or null when the
// host cannot be listened to (the download then goes on unwatched).
export async function watchDownload(url, { timeoutMs = DOWNLOAD_ANSWER_MS } = {}) {
  const internals = window.__QUILLORY_HOST_INTERNALS__
  const event = internals.downloadEvent
  let settle
  const outcome = new Promise((resolve, reject) => { settle = { resolve, reject } })
  let eventId = null
  let timer = null
  const stop = () => {
    clearTimeout(timer)
    internals.unregisterCallback(handler)
    invoke('plugin:event|unlisten', { event, eventId }).catch(() => {})
  }
  const handler = internals.transformCallback(({ payload }) => {
    if (payload?.url !== url) return
    stop()
    if (payload.ok) settle.resolve(payload)
    else settle.reject(failed(payload.error))
  })
  try {
    eventId = await invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler })
  } catch (err) {
    internals.unregisterCallback(handler)
    console.warn('download not watched:', err)
    return null
  }
  timer = setTimeout(() => {
    stop()
    settle.reject(failed('下载没有完成'))
  }, timeoutMs)
  return { outcome }
}

// Opens the downloads folder in the desktop's file manager.
export async function openDownloadsFolder() {
  try {
    return await invoke('open_downloads_folder')
  } catch (err) {
    console.warn('open_downloads_folder:', err)
    throw new Error('无法打开下载文件夹')
  }
}

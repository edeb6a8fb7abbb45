// Offers data to the user as a download under the given name. Inside the
// desktop host it answers where the file was saved; in a browser, null.
import { insideHost } from '../host/presence.js'

// The host's download module, fetched inside the host only.
export const loadHostDownloads = () => import('../host/downloads.js')

export const URL_LIFETIME_MS = 60000

export async function saveBlob(data, fileName) {
  const blob = data instanceof Blob ? data : new Blob([data])
  const url = URL.createObjectURL(blob)
  // In a browser the link is followed before this returns: callers rely on the order of their downloads.
  const watch = insideHost() ? await (await loadHostDownloads()).watchDownload(url) : null
  const link = document.createElement('a')
  link.href = url
  link.download = fileName
  link.style.display = 'none'
  // Some engines only follow a click on a link that is in the document.
  document.body.appendChild(link)
  link.click()
  link.remove()
  if (!watch) {
    setTimeout(() => URL.revokeObjectURL(url), URL_LIFETIME_MS)
    return null
  }
  return watch.outcome.finally(() => URL.revokeObjectURL(url))
}

// Offers data to the user as a browser download under the given name.

export const URL_LIFETIME_MS = 60000

export function saveBlob(data, fileName) {
  const blob = data instanceof Blob ? data : new Blob([data])
  const url = URL.createObjectURL(blob)
  const link = document.createElement('a')
  link.href = url
  link.download = fileName
  link.style.display = 'none'
  // Some engines only follow a click on a link that is in the document.
  document.body.appendChild(link)
  link.click()
  link.remove()
  setTimeout(() => URL.revokeObjectURL(url), URL_LIFETIME_MS)
}

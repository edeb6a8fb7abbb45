// The backup command takes the workbook as a JSON array of numbers; a plain
// loop into a preallocated array is much quicker than Array.from on large workbooks.
export function toByteArray(bytes) {
  const view = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes)
  const out = new Array(view.length)
  for (let i = 0; i < view.length; i++) out[i] = view[i]
  return out
}

// How an answer's body is read: anything that is not JSON, and null, count
// as an empty object.
export function parseJsonBody(text) {
  try {
    const value = JSON.parse(text)
    return value === null || value === undefined ? {} : value
  } catch {
    return {}
  }
}

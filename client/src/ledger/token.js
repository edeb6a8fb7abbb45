// The session token lives only in local storage and is read afresh for
// every request.
import { LEDGER_ORIGIN } from './origin.js'

export const TOKEN_KEY = 'quillory-auth-token'

export function getAuthToken() {
  try {
    return window.localStorage.getItem(TOKEN_KEY) || ''
  } catch {
    return ''
  }
}

export function setAuthToken(token) {
  try {
    if (token) window.localStorage.setItem(TOKEN_KEY, String(token))
    else window.localStorage.removeItem(TOKEN_KEY)
  } catch {
    // storage refused: the token simply is not kept
  }
}

export function eventsUrl(origin = LEDGER_ORIGIN) {
  const token = getAuthToken()
  const url = `${origin}/api/events`
  return token ? `${url}?${new URLSearchParams({ session_token: token })}` : url
}

// The session: the start-up check of the stored token, sign-in,
// registration and sign-out.
import { reactive } from 'vue'
import { getAuthToken, setAuthToken } from '../ledger/token.js'
import { authStatusOf, tokenOf } from '../ledger/answers.js'

export function createSession({ api, startApp, stopApp }) {
  const authState = reactive({
    checking: true,
    required: false,
    registrationOpen: false,
    initialSetup: false,
    error: '',
    submitting: false,
  })

  async function checkAuth() {
    authState.checking = true
    authState.error = ''
    try {
      const status = authStatusOf(await api.authStatus())
      authState.registrationOpen = Boolean(status.registration_open)
      authState.initialSetup = !status.enabled
      if (!status.enabled || !getAuthToken()) {
        authState.required = true
      } else {
        await api.authMe()
        authState.required = false
      }
    } catch {
      setAuthToken('')
      authState.required = true
    } finally {
      authState.checking = false
    }
  }

  async function enter(send, credentials, fallback, registering) {
    authState.submitting = true
    authState.error = ''
    try {
      const answer = await send(credentials)
      setAuthToken(tokenOf(answer))
      authState.required = false
      if (registering) authState.initialSetup = false
      await startApp()
    } catch (error) {
      authState.error = error?.message || fallback
    } finally {
      authState.submitting = false
    }
  }

  const handleLogin = (credentials) => enter(api.login, credentials, '登录失败', false)
  const handleRegister = (credentials) => enter(api.register, credentials, '注册失败', true)

  async function handleLogout() {
    try {
      await api.logout()
    } catch {
      // signing out locally all the same
    }
    setAuthToken('')
    stopApp()
    authState.required = true
    authState.error = ''
  }

  return { authState, checkAuth, handleLogin, handleRegister, handleLogout }
}

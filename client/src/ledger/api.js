// Every request method the screens call. Each answers the service's parsed
// body whole; the readers in answers.js take the payload out of it.
import { jsonRequest, requestJson, requestDownload, buildQuery, pathId, PACKED_ACCEPT, canUnpack } from './request.js'

// The bundle is asked for packed where it can be unpacked (see pipeBody).
const bundleHeaders = () => (canUnpack() ? { Accept: PACKED_ACCEPT } : undefined)

const send = (method, path, body) =>
  requestJson(path, body === undefined ? { method } : { method, body: JSON.stringify(body) })

export const ledgerApi = {
  authStatus: () => requestJson('/api/auth/status'),
  register: (credentials) => send('POST', '/api/auth/register', credentials),
  login: (credentials) => send('POST', '/api/auth/login', credentials),
  authMe: () => requestJson('/api/auth/me'),
  logout: () => send('POST', '/api/auth/logout'),

  // with the revision last written, NOT_MODIFIED while the service still has
  // it; `read` reads a successful body its own way
  backupBundle: ({ read, ifNoneMatch } = {}) =>
    requestJson('/api/backup/bundle', { read, etag: ifNoneMatch ?? undefined, headers: read ? bundleHeaders() : undefined }),
  // the same request as data, for the backup worker to make
  bundleRequest: ({ ifNoneMatch } = {}) => jsonRequest('/api/backup/bundle', { etag: ifNoneMatch ?? undefined, headers: bundleHeaders() }),
  exportExcel: (scope = 'month_unpaid') => requestDownload(`/api/export/excel${buildQuery({ scope })}`),
  exportSql: () => requestDownload('/api/export/sql'),
  // sent by the restore's reader, which holds the body (see restore-runner.js);
  // "" stands in for it, so that the request says it carries JSON
  restoreExcel: (restore) => restore.send(jsonRequest('/api/restore/excel', { method: 'POST', body: '' })),
  // the same for a dump: the body is { sql } as JSON
  restoreSql: (restore) => restore.send(jsonRequest('/api/restore/sql', { method: 'POST', body: '' })),

  dashboard: () => requestJson('/api/dashboard'),
  settings: () => requestJson('/api/settings'),
  updateSettings: (changes) => send('PUT', '/api/settings', changes),
  products: () => requestJson('/api/products'),

  customers: (params) => requestJson(`/api/customers${buildQuery(params)}`),
  createCustomer: (customer) => send('POST', '/api/customers', customer),
  updateCustomer: (id, customer) => send('PATCH', `/api/customers/${pathId(id)}`, customer),
  deleteCustomer: (id) => send('DELETE', `/api/customers/${pathId(id)}`),

  orders: (params) => requestJson(`/api/orders${buildQuery(params)}`),
  order: (id) => requestJson(`/api/orders/${pathId(id)}`),
  operationLogs: (params) => requestJson(`/api/order-operation-logs${buildQuery(params)}`),
  createOrder: (payload) => send('POST', '/api/orders', payload),
  updateOrder: (id, payload) => send('PATCH', `/api/orders/${pathId(id)}`, payload),
  voidOrder: (id) => send('PATCH', `/api/orders/${pathId(id)}/status`, { status: 'cancelled' }),
  restoreOrder: (id) => send('PATCH', `/api/orders/${pathId(id)}/status`, { status: 'confirmed' }),
  recommendation: (query) => requestJson(`/api/recommendations${buildQuery(query)}`),

  brickSpecs: () => requestJson('/api/brick-specs'),
  saveBrickSpecs: (rows) => send('PUT', '/api/brick-specs', { specs: rows }),
}

// The features App is made of, in order. A feature's connect sees the
// contexts of those before it (orders read the sales' catalogue, the
// transfer the backup state); a back step closes the features' overlays and
// a visibility change their confirmations in this order.
import { connect as settings } from '../settings/connect.js'
import { connect as sales } from '../sales/connect.js'
import { connect as autoBackup } from '../autoBackup/connect.js'
import { connect as transfer } from '../transfer/connect.js'
import { connect as orders } from '../orders/connect.js'
import { connect as operations } from '../operations/connect.js'

export const FEATURES = Object.freeze([
  ['settings', settings],
  ['sales', sales],
  ['autoBackup', autoBackup],
  ['transfer', transfer],
  ['orders', orders],
  ['operations', operations],
])

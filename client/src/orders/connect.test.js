import { describe, it, expect } from 'vitest'
import { createAppCore } from '../app/appCore.js'
import { connect as connectSales } from '../sales/connect.js'
import { fakeApi } from '../../test-support/fakes.js'
import { quietWindow, stubLoaders } from '../../test-support/app.js'
import { connect } from './connect.js'

function wired() {
  const features = [['sales', connectSales], ['orders', connect], stubLoaders({ names: ['loadSettings', 'loadOperationLogs'] })]
  const app = createAppCore({ win: quietWindow(), api: fakeApi(), features })
  return { app, orders: app.features.orders }
}

describe('order dialogs in App', () => {
  it('loads the voided list through the core and closes detail, edit and void after the sales overlays', () => {
    const { app, orders } = wired()
    expect(app.loaders.loadVoidedOrders).toBe(orders.loadVoidedOrders)
    const { state } = orders
    expect(app.overlays).toHaveLength(5)
    Object.assign(state, { detailOpen: true, editOpen: true, voidOpen: true, voidTarget: { orderId: 1 } })
    const closeTop = () => app.overlays.find((o) => o.isOpen())?.close()
    const openFlags = () => [state.detailOpen, state.editOpen, state.voidOpen]
    closeTop()
    expect(openFlags()).toEqual([false, true, true])
    closeTop()
    expect(openFlags()).toEqual([false, false, true])
    closeTop()
    expect(openFlags()).toEqual([false, false, false])
    expect(state.voidTarget).toBeNull()
  })

  it('a visibility change closes the restore confirmation and forgets its order', () => {
    const { app, orders } = wired()
    orders.askRestoreOrder({ id: 3 })
    const open = app.confirmations.find((c) => c.isOpen())
    open.close()
    expect(orders.state).toMatchObject({ restoreOpen: false, restoreTarget: null })
  })
})

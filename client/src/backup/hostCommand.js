// The host bridge's command function, fetched on the first write only.
import { loadHostModule } from '../app/host.js'

export const loadHostCore = () => loadHostModule('core')

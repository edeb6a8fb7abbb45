// The backup worker: once the writer and the workbook library have loaded,
// it says it is ready and runs the steps of each backup pass the page sends.
import { servePassSteps } from './pass-steps.js'

servePassSteps(self)
self.postMessage({ ready: true })

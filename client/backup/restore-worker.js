// The restore worker: reads a picked backup workbook off the page. It says
// it is ready once the reader has loaded.
import { serveRestore } from './restore-steps.js'

serveRestore(self)
self.postMessage({ ready: true })

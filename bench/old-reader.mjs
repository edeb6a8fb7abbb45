// The workbook reader as an earlier commit had it (the streamed reader, with
// ExcelJS where it gave up), built once into one module and its chunks, so
// that a bench can load it in a page beside the reader of this tree.
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { join } from 'node:path'
import { BUILD, ROOT } from '../tests/support/browser.js'

// The last commit before the reader of one pass.
export const OLD_READER_COMMIT = process.env.OLD_READER || 'a8cdf6a'
const FILES = ['excel-restore.js', 'workbook-stream.js', 'zip-entries.js']

// The folder of the built reader: excel-restore.js and the chunks it loads.
export async function oldReader(commit = OLD_READER_COMMIT) {
  const out = join(BUILD, 'bench-old-reader', commit)
  if (existsSync(join(out, 'excel-restore.js'))) return out
  // Inside the client's node_modules, so that its packages resolve.
  const source = join(ROOT, 'client', 'node_modules', '.quillory-old-reader', commit)
  rmSync(source, { recursive: true, force: true })
  mkdirSync(source, { recursive: true })
  for (const file of FILES) {
    writeFileSync(join(source, file), execFileSync('git', ['-C', ROOT, 'show', `${commit}:client/backup/${file}`]))
  }
  const { build } = createRequire(join(ROOT, 'client', 'package.json'))('vite')
  await build({
    configFile: false,
    root: source,
    logLevel: 'warn',
    build: {
      outDir: out,
      emptyOutDir: true,
      minify: true,
      lib: { entry: join(source, 'excel-restore.js'), formats: ['es'], fileName: () => 'excel-restore.js' },
    },
  })
  rmSync(source, { recursive: true, force: true })
  return out
}

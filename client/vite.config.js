import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import { fileURLToPath } from 'node:url'
import { createHash } from 'node:crypto'
import { bundledPackages } from './bundled-packages.js'

// Writes the hashed names of the main module and its style sheet into the
// boot module, then renames the boot module by a hash of its final content
// (and updates index.html), so its name still changes with what it loads.

const MODULE_TOKEN = '__QUILLORY_MAIN_MODULE__'
const STYLE_TOKEN = '__QUILLORY_MAIN_STYLE__'

function shortHash(text) {
  return createHash('sha256').update(text).digest('hex').slice(0, 8)
}

function embeddedNames({ bootName = 'index', mainName = 'local-main' } = {}) {
  return {
    name: 'quillory-embedded-names',
    apply: 'build',
    enforce: 'post',
    generateBundle(_options, bundle) {
      const chunks = Object.values(bundle).filter((f) => f.type === 'chunk')
      const main = chunks.find((c) => c.isEntry && c.name === mainName)
      const boot = chunks.find((c) => c.isEntry && c.name === bootName)
      if (!main || !boot) this.error('boot or main module missing from the bundle')
      const css = [...(main.viteMetadata?.importedCss ?? [])]
      if (css.length !== 1) this.error(`main module must have exactly one style sheet, has ${css.length}`)
      if (!boot.code.includes(MODULE_TOKEN) || !boot.code.includes(STYLE_TOKEN)) {
        this.error('boot module lacks the asset name placeholders')
      }
      boot.code = boot.code.replaceAll(MODULE_TOKEN, `/${main.fileName}`).replaceAll(STYLE_TOKEN, `/${css[0]}`)

      const expected = /^(index\.html|assets\/(index|local-main|window|core|excel-backup|excel-restore|restore-runner|downloads|fflate|preload|backup-worker|restore-worker|runtime|json-body)-[^/]+\.(js|css))$/
      const stray = Object.keys(bundle).filter((name) => !expected.test(name) || (name.endsWith('.css') && !name.includes('local-main-')))
      if (stray.length) this.warn(`files outside the asset table: ${stray.join(', ')}`)

      const oldName = boot.fileName
      const newName = oldName.replace(/-[^-/.]+\.js$/, `-${shortHash(boot.code)}.js`)
      if (newName === oldName) return
      delete bundle[oldName]
      this.emitFile({ type: 'asset', fileName: newName, source: boot.code })
      const html = bundle['index.html']
      if (!html || typeof html.source !== 'string' || !html.source.includes(`/${oldName}`)) {
        this.error('index.html does not reference the boot module')
      }
      html.source = html.source.replace(`/${oldName}`, `/${newName}`)
    },
  }
}

// Each worker (the backup's, the restore's) is one more entry of the same
// build, so it shares the writer's, the reader's and the workbook library's
// files with the page; the page gets its URL from the module
// virtual:quillory-<name>.
function workerEntry(name) {
  const urlModule = `virtual:quillory-${name}`
  let building = false
  let reference = null
  return {
    name: `quillory-${name}`,
    configResolved(config) {
      building = config.command === 'build'
    },
    buildStart() {
      if (building) reference = this.emitFile({ type: 'chunk', id: here(`./backup/${name}.js`), name })
    },
    resolveId(id) {
      return id === urlModule ? '\0' + urlModule : null
    },
    load(id) {
      if (id !== '\0' + urlModule) return null
      // The development server serves the source as it is.
      const url = building ? `import.meta.ROLLUP_FILE_URL_${reference}` : `new URL('/backup/${name}.js', import.meta.url).href`
      return `export default ${url}`
    },
  }
}

const ledgerOrigin = (process.env.QUILLORY_LEDGER_ORIGIN || 'http://127.0.0.1:8787').replace(/\/+$/, '')
const here = (p) => fileURLToPath(new URL(p, import.meta.url))

export default defineConfig({
  plugins: [vue(), workerEntry('backup-worker'), workerEntry('restore-worker'), embeddedNames(), bundledPackages()],
  define: {
    'import.meta.env.QUILLORY_LEDGER_ORIGIN': JSON.stringify(ledgerOrigin),
  },
  publicDir: false,
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    modulePreload: false,
    // QUILLORY_NO_MINIFY=1 keeps function names, for profiles read by people.
    minify: process.env.QUILLORY_NO_MINIFY ? false : undefined,
    cssCodeSplit: true,
    chunkSizeWarningLimit: 4096,
    rolldownOptions: {
      input: { index: here('./index.html'), 'local-main': here('./src/main.js') },
      // The main module must keep its exports' shape for nothing; letting the
      // bundler drop it keeps vendor code inside local-main.
      preserveEntrySignatures: false,
      output: {
        // The host bridge's core module stays a file of its own, however
        // many lazy modules import it; the writer, the steps of a backup pass
        // and the command encoding are one file for the worker and the page,
        // the streamed reader and the restore's steps one for the restore
        // worker and the page, the zip library one for both, the workbook
        // library another for the writer and the reader's fallback; the ledger
        // request helpers are shared by the page and the workers (which
        // fetch the bundle and send the restore themselves), and so are the
        // link to a worker, the joining of bytes and the look at a dump's
        // first lines, so they go with neither.
        codeSplitting: {
          groups: [
            { name: 'core', test: /src[\\/]host[\\/]core\.js$/ },
            { name: 'json-body', test: /src[\\/]ledger[\\/](jsonBody|request|token|origin)\.js$|backup[\\/](worker-link|bytes|excel-restore-error)\.js$|src[\\/]transfer[\\/]sqlDump\.js$/ },
            { name: 'excel-backup', test: /backup[\\/](excel-backup|pass-steps|command-body|bundle-reader|workbook-(writer|sheets|cells|fixed-parts)|order-rows|crc32|deflate-stream|zip-writer)\.js$/ },
            // The zip library and the CRC, which the writer and the reader both use.
            { name: 'fflate', test: /[\\/]fflate[\\/]|backup[\\/]crc32\.js$/, priority: 1 },
            // The bundler's helper of lazy imports, which the restore runner
            // (for the steps it loads on the page) and the main module both
            // use: neither takes it along.
            { name: 'preload', test: /preload-helper/, priority: 2 },
            { name: 'excel-restore', test: /backup[\\/](excel-restore|excel-restore-xml|workbook-stream|zip-entries|restore-steps)\.js$/ },
          ],
        },
        entryFileNames: 'assets/[name]-[hash].js',
        // The bundler's helpers are a file of their own, so that the worker
        // can have them without the main module.
        chunkFileNames: (chunk) => (chunk.name === 'rolldown-runtime' ? 'assets/runtime-[hash].js' : 'assets/[name]-[hash].js'),
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['**/*.test.js'],
    exclude: ['**/node_modules/**'],
    setupFiles: [here('./test-setup.js')],
    // A first mount of the UI kit takes about a second, many more on a
    // machine shared by several builds; a hang still fails.
    testTimeout: 30000,
    server: { deps: { inline: ['vuetify'] } },
    css: false,
  },
})

// Lists the npm packages whose code ends up in the bundle, for the package's
// copyright file: each module the bundler kept, by the package it comes from,
// and the packages a prebuilt file carries inside it (named by its source map).
// Written to QUILLORY_BUNDLED_PACKAGES when that is set; folders are relative
// to the client's.
import { existsSync, readFileSync, writeFileSync } from 'node:fs'
import { dirname, relative, resolve, sep } from 'node:path'

const marker = `${sep}node_modules${sep}`

// The package a file belongs to: the part after the last node_modules.
function packageOf(file) {
  const at = file.lastIndexOf(marker)
  if (at < 0) return null
  const rest = file.slice(at + marker.length).split(sep)
  const name = rest[0].startsWith('@') ? `${rest[0]}/${rest[1]}` : rest[0]
  return { name, dir: file.slice(0, at + marker.length) + name }
}

export function bundledPackages(target = process.env.QUILLORY_BUNDLED_PACKAGES) {
  let root = process.cwd()
  return {
    name: 'quillory-bundled-packages',
    apply: 'build',
    configResolved(config) {
      root = config.root
    },
    generateBundle(_options, bundle) {
      if (!target) return
      const found = new Map()
      const add = (entry) => {
        const key = `${entry.name}\n${entry.inside ?? ''}`
        if (!found.has(key)) found.set(key, { ...entry, dir: relative(root, entry.dir).split(sep).join('/') })
      }
      for (const chunk of Object.values(bundle)) {
        if (chunk.type !== 'chunk') continue
        for (const [id, module] of Object.entries(chunk.modules)) {
          if (!module.renderedLength) continue
          const file = id.replace(/^\0/, '').replace(/\?.*$/, '')
          const pkg = packageOf(file)
          if (!pkg) continue
          add(pkg)
          // A prebuilt file of the package: what its source map says it holds.
          if (!existsSync(`${file}.map`)) continue
          const map = JSON.parse(readFileSync(`${file}.map`, 'utf8'))
          const base = resolve(dirname(file), map.sourceRoot ?? '')
          for (const source of map.sources ?? []) {
            const inner = packageOf(resolve(base, source.replace(/^webpack:\/\/\/?/, '')))
            if (inner && inner.name !== pkg.name) add({ ...inner, inside: pkg.name })
          }
        }
      }
      const list = [...found.values()].sort((a, b) => a.name.localeCompare(b.name) || (a.inside ?? '').localeCompare(b.inside ?? ''))
      writeFileSync(target, JSON.stringify(list, null, 1) + '\n')
    },
  }
}

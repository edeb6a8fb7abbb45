// Writes the package's machine-readable copyright file from what the build
// really embeds: the npm packages the client bundle holds (listed by the
// client build), with their licence and copyright from the installed
// packages and the lock file, and the native libraries compiled in.
// usage: node copyright.mjs OUT BUNDLED.json CLIENT_DIR PACKAGING_DIR UPSTREAM_NAME OWN_COPYRIGHT OWN_LICENSE
import { existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs'
import { execFileSync } from 'node:child_process'
import { dirname, join } from 'node:path'

const [out, bundledFile, clientDir, packagingDir, upstreamName, ownCopyright, ownLicense] = process.argv.slice(2)
const failures = []

const lock = JSON.parse(readFileSync(join(clientDir, 'package-lock.json'), 'utf8')).packages ?? {}
const bundled = JSON.parse(readFileSync(bundledFile, 'utf8'))

function table(file) {
  return readFileSync(join(packagingDir, file), 'utf8')
    .split('\n')
    .filter((line) => line.trim() && !line.startsWith('#'))
    .map((line) => line.split('\t'))
}
const prebuilt = new Map(table('prebuilt-components.tsv').map(([name, licence]) => [name, licence]))

// "(MIT OR GPL-3.0-or-later)" as the copyright format writes it, and the
// licence names it uses.
function licenceExpression(spdx) {
  const text = String(spdx).replace(/^\((.*)\)$/, '$1')
  return { text: text.replace(/ OR /g, ' or ').replace(/ AND /g, ' and '), names: text.split(/ (?:OR|AND) /) }
}

// The copyright lines of a package's licence file, else its author.
function copyrightOf(dir, pkg) {
  let files = []
  try {
    files = readdirSync(dir).filter((f) => /^(licen[cs]e|copying)/i.test(f))
  } catch {}
  const lines = []
  for (const f of files) {
    for (const line of readFileSync(join(dir, f), 'utf8').split('\n')) {
      const m = line.match(/^[\s#*>-]*(copyright\b.*)$/i)
      if (!m || /copyright (notice|holder|owner|statement)|copyright and license/i.test(m[1])) continue
      const text = m[1].replace(/^copyright\s*(\(c\)|©)?\s*/i, '').replace(/\s+/g, ' ').trim()
      if (text && !lines.includes(text)) lines.push(text)
    }
  }
  if (lines.length) return lines
  const author = typeof pkg?.author === 'string' ? pkg.author : pkg?.author?.name
  return [author ? author.replace(/\s*[<(].*$/, '') : `the authors of ${pkg?.name ?? 'the package'}`]
}

const paragraphs = []
const usedLicences = new Set()
function add({ files, copyright, licence, comment }) {
  const { text, names } = licenceExpression(licence)
  for (const n of names) usedLicences.add(n)
  paragraphs.push(
    [`Files: ${files}`, `Copyright: ${copyright.join('\n ')}`, `License: ${text}`, comment && `Comment: ${comment}`]
      .filter(Boolean)
      .join('\n'),
  )
}

add({ files: '*', copyright: [ownCopyright], licence: ownLicense })

for (const entry of bundled) {
  const dir = join(clientDir, entry.dir)
  const installed = !entry.inside && existsSync(join(dir, 'package.json'))
  const pkg = installed ? JSON.parse(readFileSync(join(dir, 'package.json'), 'utf8')) : null
  const locked = lock[entry.dir]
  let licence = pkg?.license ?? locked?.license
  if (entry.inside) {
    // Its own copy is not installed; the same name in the lock file, else the table.
    licence = lock[`node_modules/${entry.name}`]?.license ?? prebuilt.get(entry.name)
  }
  if (!licence) {
    failures.push(`${entry.name}${entry.inside ? ` (inside ${entry.inside})` : ''}: no licence known; add it to prebuilt-components.tsv`)
    continue
  }
  const own = entry.inside ? join(clientDir, 'node_modules', entry.name) : dir
  const version = pkg?.version ?? locked?.version
  add({
    files: `client/${entry.dir}/*`,
    copyright: copyrightOf(own, pkg ?? { name: entry.name }),
    licence,
    comment: entry.inside
      ? `${entry.name}, inside the prebuilt file of ${entry.inside} that the web client embeds`
      : `${entry.name} ${version ?? ''}, embedded in the web client`.replace(' ,', ','),
  })
}

for (const [name, header, programs, licence, copyright] of table('native-components.tsv')) {
  let owner = ''
  try {
    owner = execFileSync('dpkg-query', ['-S', header], { encoding: 'utf8' }).split(':')[0].trim()
  } catch {
    failures.push(`${name}: ${header} belongs to no installed Debian package`)
    continue
  }
  const version = execFileSync('dpkg-query', ['-W', '-f=${Version}', owner], { encoding: 'utf8' }).trim()
  add({
    files: `${dirname(header)}/*`,
    copyright: [copyright],
    licence,
    comment: `${name}, from the Debian package ${owner} ${version}, compiled into ${programs.split(' ').join(' and ')}`,
  })
}

const texts = []
for (const name of [...usedLicences].sort()) {
  if (name === ownLicense) continue
  const file = join(packagingDir, 'licenses', name)
  if (!existsSync(file)) {
    failures.push(`licence ${name}: no text in packaging/licenses/`)
    continue
  }
  const body = readFileSync(file, 'utf8').trimEnd().split('\n').map((l) => (l.trim() ? ` ${l}` : ' .'))
  texts.push([`License: ${name}`, ...body].join('\n'))
}
const ownText = ` ${upstreamName} is not free software: all rights are reserved by its\n owner. The components listed here keep their own licences.`

if (failures.length) {
  console.error(`copyright: ${failures.join('\n copyright: ')}`)
  process.exit(1)
}
const header = [
  'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/',
  `Upstream-Name: ${upstreamName}`,
].join('\n')
writeFileSync(out, [header, ...paragraphs, `License: ${ownLicense}\n${ownText}`, ...texts].join('\n\n') + '\n')

// Icons are stored as Font Awesome class texts ("fa-solid fa-truck") and
// drawn by FaIcon from a [prefix, name] pair.

const STYLE_TOKENS = ['fa-solid', 'fa-regular', 'fa-brands']
const PREFIX_BY_STYLE = { 'fa-regular': 'far', 'fa-brands': 'fab' }

function parseClass(text) {
  const tokens = String(text ?? '').trim().split(/\s+/).filter(Boolean)
  const style = tokens.find((t) => STYLE_TOKENS.includes(t))
  const name = tokens.find((t) => t.startsWith('fa-') && !STYLE_TOKENS.includes(t))
  return { style, name }
}

export function normaliseIconClass(text, fallback) {
  const own = parseClass(text)
  if (own.name) return `${own.style || 'fa-solid'} ${own.name}`
  const fb = parseClass(fallback || 'fa-circle')
  return `${fb.style || 'fa-solid'} ${fb.name || 'fa-circle'}`
}

export function toIconSpec(value) {
  if (Array.isArray(value)) return value
  const [style, name] = normaliseIconClass(value).split(' ')
  return [PREFIX_BY_STYLE[style] || 'fas', name.slice(3)]
}

// The UI kit's own aliases use the short prefixes ("far fa-square").
const SHORT_PREFIXES = { fas: 'fas', far: 'far', fab: 'fab', 'fa-solid': 'fas', 'fa-regular': 'far', 'fa-brands': 'fab' }

export function kitIconSpec(text) {
  const tokens = String(text ?? '').trim().split(/\s+/).filter(Boolean)
  const prefix = SHORT_PREFIXES[tokens.find((t) => SHORT_PREFIXES[t])] || 'fas'
  const name = tokens.find((t) => t.startsWith('fa-') && !SHORT_PREFIXES[t])
  return name ? [prefix, name.slice(3)] : null
}

// Runs inside the page (sent as source with every WebDriver script): finds
// the elements a chain of locator steps names, with the matching rules the
// Chromium tests get from their locators — text is whitespace-normalised,
// a plain string matches case-insensitively as a part unless exact, roles
// and accessible names are the implicit ones the client's markup uses, and
// role queries skip what is hidden from assistive technology.
// Self-contained: no closure over module scope.
export function locate(steps, scope) {
  const norm = (text) => String(text ?? '').replace(/\s+/g, ' ').trim()
  const matcher = (want, exact) => {
    if (want && typeof want === 'object') {
      const re = new RegExp(want.regex, want.flags)
      return (text) => re.test(norm(text))
    }
    const plain = norm(want)
    if (exact) return (text) => norm(text) === plain
    const lower = plain.toLowerCase()
    return (text) => norm(text).toLowerCase().includes(lower)
  }
  const styleOf = (el) => getComputedStyle(el)
  const hiddenForAria = (el) => {
    for (let e = el; e && e.nodeType === 1; e = e.parentElement) {
      if (e.getAttribute('aria-hidden') === 'true' || styleOf(e).display === 'none') return true
    }
    return styleOf(el).visibility !== 'visible'
  }
  const implicitRole = (el) => {
    const tag = el.localName
    if (tag === 'button') return 'button'
    if (tag === 'textarea') return 'textbox'
    if (tag === 'a' && el.hasAttribute('href')) return 'link'
    if (tag === 'option') return 'option'
    if (tag === 'img') return el.getAttribute('alt') === '' ? 'presentation' : 'img'
    if (tag === 'select') return el.multiple || el.size > 1 ? 'listbox' : 'combobox'
    if (tag === 'input') {
      const type = (el.getAttribute('type') || 'text').toLowerCase()
      if (['button', 'submit', 'reset', 'image'].includes(type)) return 'button'
      if (type === 'checkbox') return 'checkbox'
      if (type === 'radio') return 'radio'
      if (type === 'number') return 'spinbutton'
      if (type === 'range') return 'slider'
      if (type === 'search') return el.hasAttribute('list') ? 'combobox' : 'searchbox'
      if (['text', 'email', 'tel', 'url'].includes(type)) return el.hasAttribute('list') ? 'combobox' : 'textbox'
    }
    return null
  }
  const roleOf = (el) => (el.getAttribute('role') || '').trim().split(/\s+/)[0] || implicitRole(el)
  // Text for a name from content: hidden parts left out, a labelled child
  // counted by its label.
  const contentText = (node) => {
    if (node.nodeType === 3) return node.data
    if (node.nodeType !== 1) return ''
    if (node.getAttribute('aria-hidden') === 'true' || styleOf(node).display === 'none') return ''
    const label = node.getAttribute('aria-label')
    if (label && label.trim()) return ` ${label} `
    let text = ''
    for (const child of node.childNodes) text += contentText(child)
    return styleOf(node).display.startsWith('inline') ? text : ` ${text} `
  }
  const idText = (ids) => ids.split(/\s+/).map((id) => document.getElementById(id)?.textContent ?? '').join(' ')
  const NAME_FROM_CONTENT = new Set(['button', 'link', 'option', 'tab', 'menuitem', 'checkbox', 'radio', 'cell', 'heading', 'listitem', 'treeitem', 'row', 'columnheader', 'switch'])
  const accessibleName = (el, role) => {
    const by = el.getAttribute('aria-labelledby')
    if (by) return idText(by)
    const label = el.getAttribute('aria-label')
    if (label && label.trim()) return label
    if (el.labels && el.labels.length) return [...el.labels].map((l) => l.textContent).join(' ')
    if (el.localName === 'img' && el.getAttribute('alt')) return el.getAttribute('alt')
    if (el.localName === 'input' && ['button', 'submit', 'reset'].includes(el.type) && el.value) return el.value
    if (NAME_FROM_CONTENT.has(role)) {
      const text = contentText(el)
      if (norm(text)) return text
    }
    return el.getAttribute('title') || el.getAttribute('placeholder') || ''
  }
  const labelTexts = (el) => {
    const texts = []
    if (el.labels) for (const l of el.labels) texts.push(l.textContent)
    const by = el.getAttribute('aria-labelledby')
    if (by) texts.push(idText(by))
    const label = el.getAttribute('aria-label')
    if (label) texts.push(label)
    return texts
  }
  const SKIP_TEXT = new Set(['script', 'style', 'noscript', 'template', 'head'])
  const within = (root) => [...(root.querySelectorAll ? root.querySelectorAll('*') : [])]
  const ordered = (list) => {
    const unique = [...new Set(list)]
    unique.sort((a, b) => (a === b ? 0 : a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1))
    return unique
  }

  let set = [scope || document]
  for (const step of steps) {
    switch (step.kind) {
      case 'css':
        set = ordered(set.flatMap((root) => [...root.querySelectorAll(step.css)]))
        break
      case 'role': {
        const name = step.name === undefined ? null : matcher(step.name, step.exact)
        set = ordered(set.flatMap(within).filter((el) => {
          if (roleOf(el) !== step.role || hiddenForAria(el)) return false
          if (step.checked !== undefined && (el.checked ?? el.getAttribute('aria-checked') === 'true') !== step.checked) return false
          return !name || name(accessibleName(el, step.role))
        }))
        break
      }
      case 'label': {
        const match = matcher(step.text, step.exact)
        set = ordered(set.flatMap(within).filter((el) => labelTexts(el).some(match)))
        break
      }
      case 'text': {
        const match = matcher(step.text, step.exact)
        const matches = (el) => !SKIP_TEXT.has(el.localName) && match(el.textContent)
        set = ordered(set.flatMap(within).filter((el) => matches(el) && ![...el.children].some(matches)))
        break
      }
      case 'attr': {
        const match = matcher(step.text, step.exact)
        set = ordered(set.flatMap(within).filter((el) => el.hasAttribute(step.name) && match(el.getAttribute(step.name))))
        break
      }
      case 'filter':
        set = set.filter((el) => {
          if (step.hasText !== undefined && !matcher(step.hasText)(el.textContent)) return false
          if (step.hasNotText !== undefined && matcher(step.hasNotText)(el.textContent)) return false
          if (step.has && !locate(step.has, el).length) return false
          if (step.hasNot && locate(step.hasNot, el).length) return false
          if (step.visible !== undefined) {
            const r = el.getBoundingClientRect()
            if ((r.width > 0 && r.height > 0 && styleOf(el).visibility === 'visible') !== step.visible) return false
          }
          return true
        })
        break
      case 'nth':
        set = step.index < 0 ? set.slice(set.length + step.index, set.length + step.index + 1) : set.slice(step.index, step.index + 1)
        break
      default:
        throw new Error(`unknown locator step ${step.kind}`)
    }
  }
  return set
}

// The spacer row of a windowed table (windowedRows.js): as high as the rows
// it stands for, and nothing else; none when that is 0.
import { h } from 'vue'

export default function WindowPad({ height, columns }) {
  if (!(height > 0)) return null
  return h('tr', { 'data-window-pad': '', 'aria-hidden': 'true' }, [
    h('td', { colspan: columns, style: { height: `${height}px`, padding: '0', border: '0' } }),
  ])
}
WindowPad.props = ['height', 'columns']

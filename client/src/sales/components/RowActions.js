// The three row actions of the sales list, as plain buttons in the kit's
// look (see kitMarkup.js); the dialogs they open live elsewhere.
// onAction(kind) is called with 'detail', 'edit' or 'void'.
import { faEye, faPen, faTrashCan } from '@fortawesome/free-solid-svg-icons'
import { kitIconButton } from '../../components/kitMarkup.js'

const ACTIONS = [
  { kind: 'detail', icon: faEye, label: '查看详情', color: 'primary' },
  { kind: 'edit', icon: faPen, label: '编辑记录' },
  { kind: 'void', icon: faTrashCan, label: '删除记录', color: 'error' },
]

export default function RowActions({ size = 'small', onAction }) {
  return ACTIONS.map(({ kind, ...button }) => kitIconButton({ ...button, size, onClick: () => onAction?.(kind) }))
}
RowActions.props = ['size', 'onAction']

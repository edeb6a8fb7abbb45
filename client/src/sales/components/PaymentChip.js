// The payment status of a row as the kit's extra-small tonal chip.
import { kitChip } from '../../components/kitMarkup.js'

export default function PaymentChip({ status = 'paid' }) {
  return status === 'unpaid' ? kitChip('未付款', 'error') : kitChip('已付款', 'success')
}
PaymentChip.props = ['status']

// What both layouts of the sale view read: the form, its derived values, the
// payment switch (on = paid) and the preview's money text.
import { computed } from 'vue'
import { useSalesContext } from '../useSales.js'

export function useSaleView() {
  const sales = useSalesContext()
  const entry = sales.entry
  const form = computed(() => entry.state.form)
  const d = computed(() => entry.derived.value)
  const paid = computed({
    get: () => form.value.paymentStatus === 'paid',
    set: (on) => { form.value.paymentStatus = on ? 'paid' : 'unpaid' },
  })
  // A preview over a mistyped number would show a wrong amount.
  const previewMoney = (amount) => (d.value.badNumbers.length ? '—' : sales.formatMoney(amount))
  return { sales, entry, form, d, paid, previewMoney }
}

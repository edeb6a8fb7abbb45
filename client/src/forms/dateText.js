// Dates and times as the client holds them: "YYYY-MM-DD" and
// "YYYY-MM-DDTHH:MM" wall-clock texts, read and written in the system's zone.

const pad2 = (n) => String(n).padStart(2, '0')
const DATE_KEY = /^(\d{4})-(\d{2})-(\d{2})$/
const SALE_TIME = /^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2})/

// A date text or date value as "YYYY-MM-DD": a text beginning with a year,
// month and day keeps them (no range check), anything else is read as a
// date; empty for nothing or no valid date.
export function toDateKey(value) {
  if (value === '' || value === null || value === undefined) return ''
  if (typeof value === 'string') {
    const m = /^(\d{4})-(\d{1,2})-(\d{1,2})/.exec(value)
    if (m) return `${m[1]}-${pad2(m[2])}-${pad2(m[3])}`
  }
  const date = value instanceof Date ? value : new Date(value)
  if (Number.isNaN(date.getTime())) return ''
  return `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`
}

// The calendar's date of a key, or null for an empty or unreadable one.
export function dateOfKey(key) {
  const m = DATE_KEY.exec(key ?? '')
  return m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])) : null
}

// { date: "YYYY-MM-DD", time: "HH:MM" } of a sale time; empty parts when
// there is none.
export function splitSaleTime(text) {
  const m = SALE_TIME.exec(text ?? '')
  return m ? { date: m[1], time: m[2] } : { date: '', time: '' }
}

// A sale time of a date and a time of day (midnight when none is given);
// empty without a date.
export function joinSaleTime(date, time) {
  return date ? `${date}T${time || '00:00'}` : ''
}

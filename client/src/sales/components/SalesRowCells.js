// Small pieces of a sales row that both history tables and the dashboard show.
export function specText(row) {
  return row.vehicle ? `${row.modeTitle} · ${row.vehicle}` : row.modeTitle
}

export function convertedText(row) {
  return row.showConvertedTons && Number(row.convertedTons) !== 0 ? `≈ ${row.convertedTons} 吨` : ''
}

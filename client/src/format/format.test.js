// @vitest-environment node
import { describe, it, expect } from 'vitest'
import { execFileSync } from 'node:child_process'
import { fileURLToPath } from 'node:url'
import { formatMoney } from './money.js'
import { currentSaleTime } from './saleTime.js'

describe('formatMoney', () => {
  it.each([
    [1234567.891, '¥1,234,567.89'],
    [12.5, '¥12.5'],
    [100, '¥100'],
    ['3000.456', '¥3,000.46'],
    [undefined, '¥0'],
    [null, '¥0'],
    ['abc', '¥0'],
    [-20.1, '¥-20.1'],
  ])('%o -> %s', (value, text) => expect(formatMoney(value)).toBe(text))
})

describe('currentSaleTime', () => {
  it.each([
    ['2024-01-31T16:05:00Z', '2024-02-01T00:05'],
    ['2024-06-30T23:59:59Z', '2024-07-01T07:59'],
    ['2024-03-10T04:00:00Z', '2024-03-10T12:00'],
  ])('%s is %s in Beijing', (iso, text) => expect(currentSaleTime(new Date(iso))).toBe(text))

  it('ignores the process time zone', () => {
    const module = fileURLToPath(new URL('./saleTime.js', import.meta.url))
    const script = `import(${JSON.stringify(module)}).then(m => console.log(m.currentSaleTime(new Date('2024-12-31T20:30:00Z'))))`
    for (const tz of ['America/Los_Angeles', 'UTC', 'Pacific/Kiritimati']) {
      const out = execFileSync(process.execPath, ['--input-type=module', '-e', script], { env: { ...process.env, TZ: tz } })
      expect(out.toString().trim()).toBe('2025-01-01T04:30')
    }
  })
})

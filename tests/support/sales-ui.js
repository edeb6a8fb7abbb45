// UI steps of the sales screens for the browser end-to-end tests. Both
// layouts are built at all times, so every step is scoped to a root element
// of the layout being driven.

// Picks an option of a select labelled `label` inside `root`.
export async function pick(page, root, label, option) {
  const field = root.locator('.v-select').filter({ has: page.locator('label', { hasText: label }) }).first()
  await field.locator('.v-field').click()
  const item = page.locator('.v-overlay--active [role="option"]').filter({ hasText: option })
  await item.filter({ has: page.getByText(option, { exact: true }) }).first().click()
  await page.locator('.v-overlay--active .v-select__content').waitFor({ state: 'detached' }).catch(() => {})
}

export async function fill(root, label, value) {
  const input = root.getByLabel(label, { exact: true })
  await input.fill(String(value))
}

// Waits for a notice with the given text.
export async function notice(page, text) {
  await page.locator('.v-snackbar__content').filter({ hasText: text }).first().waitFor({ state: 'visible' })
}

export async function clickDrawer(page, label) {
  await page.locator('.v-navigation-drawer .v-list-item').filter({ hasText: label }).first().click()
}

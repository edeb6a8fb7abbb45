/*
 * Trims the engine's context menu down to editing entries and keeps a separator only between two
 * kept groups. The table maps each editing action to its log name. editing_entries applies the
 * rule to plain kinds, which lets it run without a menu. keep_editing_items and menu_summary read
 * the live menu through it.
 */
#include "context_menu.h"

#include <algorithm>
#include <iterator>

namespace qhost {

namespace {

struct Editing {
  WebKitContextMenuAction action;
  const char* name;
};

constexpr Editing kEditing[] = {
    {WEBKIT_CONTEXT_MENU_ACTION_CUT, "cut"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY, "copy"},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE, "paste"},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, "paste-as-plain-text"},
    {WEBKIT_CONTEXT_MENU_ACTION_DELETE, "delete"},
    {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "select-all"},
    {WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, "input-methods"},
    {WEBKIT_CONTEXT_MENU_ACTION_UNICODE, "unicode"},
};

// Answers the table row for an action, or null when the action is not an editing one.
const Editing* editing(WebKitContextMenuAction action) {
  auto found = std::find_if(std::begin(kEditing), std::end(kEditing), [&](const Editing& e) { return e.action == action; });
  return found == std::end(kEditing) ? nullptr : found;
}

}  // namespace

// For copy, |, reload, |, paste, the first separator becomes pending after copy. The second one
// does not replace it, and paste marks it kept, giving copy | paste. A separator before the first
// kept entry, or after the last one, is never kept.
std::vector<bool> editing_entries(std::span<const MenuItemKind> items) {
  std::vector<bool> kept(items.size(), false);
  bool any_kept = false;
  std::size_t pending = items.size();  // a separator waiting for a kept entry after it
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].separator) {
      if (any_kept && pending == items.size()) pending = i;
      continue;
    }
    if (!editing(items[i].action)) continue;
    if (pending != items.size()) kept[pending] = true;
    pending = items.size();
    kept[i] = any_kept = true;
  }
  return kept;
}

bool keep_editing_items(WebKitContextMenu* menu) {
  // The items are collected first so that the removals do not change the list being walked.
  std::vector<WebKitContextMenuItem*> items;
  std::vector<MenuItemKind> kinds;
  for (GList* it = webkit_context_menu_get_items(menu); it; it = it->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
    items.push_back(item);
    kinds.push_back({webkit_context_menu_item_get_stock_action(item), webkit_context_menu_item_is_separator(item) != 0});
  }
  auto kept = editing_entries(kinds);
  for (std::size_t i = 0; i < items.size(); ++i)
    if (!kept[i]) webkit_context_menu_remove(menu, items[i]);
  return webkit_context_menu_get_n_items(menu) > 0;
}

std::string menu_summary(WebKitContextMenu* menu) {
  std::string out;
  for (GList* it = webkit_context_menu_get_items(menu); it; it = it->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
    const Editing* kept = editing(webkit_context_menu_item_get_stock_action(item));
    if (!out.empty()) out += ' ';
    // A separator shows as "|", an editing entry by its table name, and anything else as "other",
    // joined by spaces.
    out += webkit_context_menu_item_is_separator(item) ? "|" : kept ? kept->name : "other";
  }
  return out;
}

}  // namespace qhost

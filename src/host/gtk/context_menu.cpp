#include "context_menu.h"

#include <algorithm>
#include <iterator>

namespace qhost {

namespace {

constexpr WebKitContextMenuAction kEditing[] = {
    WEBKIT_CONTEXT_MENU_ACTION_CUT,           WEBKIT_CONTEXT_MENU_ACTION_COPY,
    WEBKIT_CONTEXT_MENU_ACTION_PASTE,         WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
    WEBKIT_CONTEXT_MENU_ACTION_DELETE,        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
    WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
};

bool is_editing(WebKitContextMenuAction action) {
  return std::find(std::begin(kEditing), std::end(kEditing), action) != std::end(kEditing);
}

}  // namespace

std::vector<bool> editing_entries(std::span<const MenuItemKind> items) {
  std::vector<bool> kept(items.size(), false);
  bool any_kept = false;
  std::size_t pending = items.size();  // a separator waiting for a kept entry after it
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].separator) {
      if (any_kept && pending == items.size()) pending = i;
      continue;
    }
    if (!is_editing(items[i].action)) continue;
    if (pending != items.size()) kept[pending] = true;
    pending = items.size();
    kept[i] = any_kept = true;
  }
  return kept;
}

bool keep_editing_items(WebKitContextMenu* menu) {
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

}  // namespace qhost

#pragma once
#include <webkit2/webkit2.h>

#include <span>
#include <string>
#include <vector>

namespace qhost {

// One entry of a context menu as the rule sees it.
struct MenuItemKind {
  WebKitContextMenuAction action;
  bool separator = false;
};

// Which entries stay: the editing ones (cut, copy, paste, delete, select all
// and the input-method entries of a text field), and a separator only
// between two groups that stay. Navigation and reload never do: a reload
// would drop a half-filled order.
std::vector<bool> editing_entries(std::span<const MenuItemKind> items);

// Applies the rule to the page's menu; answers whether any entry is left.
bool keep_editing_items(WebKitContextMenu* menu);

// The entries left, for the test host's log: "paste | select-all"; others
// than the editing ones show as "other".
std::string menu_summary(WebKitContextMenu* menu);

}  // namespace qhost

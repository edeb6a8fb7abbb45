#pragma once
// The page's menus as the host shows them, and the rules of their texts.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "builtin_state.h"
#include "host.h"

namespace quillory {

struct BuiltinCall;

// "CmdOrCtrl+Shift+S" in GTK's form ("<Primary><Shift>s"); none when a
// part is neither a modifier nor a key, or the key is missing.
std::optional<std::string> gtk_accelerator(std::string_view text);

// The host's action of a predefined item ("SelectAll" -> "select_all",
// "Separator" -> "separator"); none for an unknown name.
std::optional<std::string> predefined_action(std::string_view name);

// The entries of a menu (or submenu), items that were closed left out.
std::vector<qhost::MenuEntry> menu_entries(ResourceTable& resources, const MenuNode& menu);

// What an activated entry does: a check item flips, the item's page
// callback gets its id. The state and the services outlive every menu.
qhost::MenuActivated menu_activation(BuiltinState& state, qhost::HostServices* services);

// Shows the window menu again after a change of any menu or item.
void refresh_window_menu(BuiltinCall& c);

}  // namespace quillory

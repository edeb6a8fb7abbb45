/*
 * Turns the menus a page builds as resources into the host's menu entries, and turns activations
 * back into page callbacks. menu_entries reads a menu's item ids through the ResourceTable and
 * recurses into submenus. Each entry's token is the node's resource id, which is how the callback
 * from menu_activation finds the node again. gtk_accelerator and gtk_key rewrite the page's
 * accelerator text, and refresh_window_menu pushes the whole window menu to the host again with a
 * fresh activation callback.
 */
#include "menu_model.h"

#include <array>
#include <cctype>

#include "event_bus.h"
#include "function_groups.h"

namespace quillory {

namespace {

// Lowers byte by byte with a cast to unsigned char, so bytes above 127 never reach std::tolower as
// negative values.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

// Named keys of the page's accelerators and their GTK names.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kKeys = {{
    {"enter", "Return"},   {"return", "Return"},     {"tab", "Tab"},         {"space", "space"},
    {"backspace", "BackSpace"}, {"delete", "Delete"}, {"escape", "Escape"},  {"esc", "Escape"},
    {"home", "Home"},      {"end", "End"},           {"pageup", "Page_Up"},  {"pagedown", "Page_Down"},
    {"up", "Up"},          {"down", "Down"},         {"left", "Left"},       {"right", "Right"},
    {"insert", "Insert"},  {"plus", "plus"},         {"minus", "minus"},     {"comma", "comma"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kPredefined = {{
    {"Separator", "separator"}, {"Copy", "copy"},         {"Cut", "cut"},
    {"Paste", "paste"},         {"SelectAll", "select_all"}, {"Undo", "undo"},
    {"Redo", "redo"},           {"Minimize", "minimize"}, {"Maximize", "maximize"},
    {"Fullscreen", "fullscreen"}, {"CloseWindow", "close_window"}, {"Quit", "quit"},
}};

// A single letter or digit is kept lowercased; "f" plus one or two digits from 1 to 24 becomes
// "F1".."F24", so "F12" gives "F12" while "f0", "f25" and "fx" give none; everything else must be
// a named key.
std::optional<std::string> gtk_key(std::string_view part) {
  std::string key = lower(part);
  if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) return key;
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'f') {
    int n = 0;
    for (char ch : key.substr(1)) {
      if (!std::isdigit(static_cast<unsigned char>(ch))) return std::nullopt;
      n = n * 10 + (ch - '0');
    }
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
    return std::nullopt;
  }
  // The "arrow" prefix is dropped so that "ArrowUp" and "Up" both give "Up"; a bare "arrow"
  // becomes empty and matches no name.
  if (key.rfind("arrow", 0) == 0) key = key.substr(5);
  for (const auto& [name, gtk] : kKeys)
    if (name == key) return std::string(gtk);
  return std::nullopt;
}

}  // namespace

// Splits on "+" and classifies each part: for "CmdOrCtrl+Shift+S" the parts are "CmdOrCtrl",
// "Shift" and "S", which gives "<Primary><Shift>s". The loop ends once start passes the end. Empty
// text yields one empty part, which gtk_key rejects.
std::optional<std::string> gtk_accelerator(std::string_view text) {
  std::string modifiers, key;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t plus = text.find('+', start);
    // A "+" right at the end is the key itself ("Ctrl++").
    if (plus == text.size() - 1 && plus == start) plus = std::string_view::npos;
    std::string_view part = text.substr(start, plus == std::string_view::npos ? text.size() - start : plus - start);
    start = plus == std::string_view::npos ? text.size() + 1 : plus + 1;
    std::string name = lower(part);
    // This check runs before the part is read, so any part after the key fails, modifiers
    // included: "S+Ctrl" gives none.
    if (!key.empty()) return std::nullopt;  // the key comes last
    if (name == "cmdorctrl" || name == "commandorcontrol" || name == "ctrl" || name == "control") {
      modifiers += "<Primary>";
    } else if (name == "shift") {
      modifiers += "<Shift>";
    } else if (name == "alt" || name == "option") {
      modifiers += "<Alt>";
    } else if (name == "super" || name == "cmd" || name == "command" || name == "meta") {
      modifiers += "<Super>";
    } else if (part == "+") {
      key = "plus";
    } else if (auto k = gtk_key(part)) {
      key = *k;
    } else {
      return std::nullopt;
    }
  }
  if (key.empty()) return std::nullopt;
  return modifiers + key;
}

// An exact, case-sensitive lookup, so "selectall" gives none.
std::optional<std::string> predefined_action(std::string_view name) {
  for (const auto& [page, host] : kPredefined)
    if (page == name) return std::string(host);
  return std::nullopt;
}

// Ids that were closed, or that name a picture, are skipped rather than failing the whole menu.
std::vector<qhost::MenuEntry> menu_entries(ResourceTable& resources, const MenuNode& menu) {
  using Kind = qhost::MenuEntry::Kind;
  std::vector<qhost::MenuEntry> entries;
  for (std::uint32_t rid : menu.items) {
    const MenuNode* node = resources.find_as<MenuNode>(rid);
    if (!node) continue;
    qhost::MenuEntry e;
    e.token = rid;
    e.text = node->text;
    e.enabled = node->enabled;
    e.checked = node->checked;
    // An accelerator that does not parse leaves the entry without one instead of dropping the
    // entry.
    if (!node->accelerator.empty()) e.accelerator = gtk_accelerator(node->accelerator).value_or("");
    e.icon = node->icon;
    switch (node->kind) {
      case MenuKind::menu:  // not an item; never added to a menu
      case MenuKind::submenu:
        e.kind = Kind::submenu;
        e.children = menu_entries(resources, *node);
        break;
      case MenuKind::check: e.kind = Kind::check; break;
      case MenuKind::predefined:
        // node->predefined holds the host's name, so the separator check compares against
        // "separator" and not the page's "Separator".
        e.kind = node->predefined == "separator" ? Kind::separator : Kind::predefined;
        e.predefined = node->predefined;
        break;
      case MenuKind::item:
      case MenuKind::icon: e.kind = Kind::item; break;
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

qhost::MenuActivated menu_activation(BuiltinState& state, qhost::HostServices* services) {
  // Captures the state by reference; the token was set from a 32-bit resource id, so the cast back
  // loses nothing. A closed item is ignored.
  return [&state, services](std::uint64_t token) {
    MenuNode* node = state.resources.find_as<MenuNode>(static_cast<std::uint32_t>(token));
    if (!node) return;
    // The check flips even when the item has no handler, so the page's checked state follows
    // clicks.
    if (node->kind == MenuKind::check) node->checked = !node->checked;
    if (node->handler && services) services->run_in_page(node->webview, callback_script(*node->handler, node->id));
  };
}

void refresh_window_menu(BuiltinCall& c) {
  // window_menu_shown records whether the last push carried a menu. After the menu is closed, one
  // empty push clears the host's menu, and later calls send nothing.
  if (!c.env.services || (!c.state.window_menu && !c.state.window_menu_shown)) return;
  c.state.window_menu_shown = c.state.window_menu.has_value();
  // An id that no longer names a MenuNode sends an empty menu.
  const MenuNode* menu = c.state.window_menu ? c.state.resources.find_as<MenuNode>(*c.state.window_menu) : nullptr;
  c.env.services->set_window_menu(menu ? menu_entries(c.state.resources, *menu) : std::vector<qhost::MenuEntry>{},
                                  menu_activation(c.state, c.env.services));
}

}  // namespace quillory

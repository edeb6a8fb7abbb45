// The menu group: menus and their items as resources, shown as GTK menus
// (a popup, or the window's menu bar).
#include <algorithm>
#include <array>

#include "function_groups.h"
#include "menu_model.h"

namespace quillory {

namespace {

using json = nlohmann::json;

// The [rid, kind name] pair the page uses to name an item, and the form replies give items in.
json reference(std::uint32_t rid, const MenuNode& node) { return json::array({rid, menu_kind_name(node.kind)}); }

// Only menus and submenus hold items.
bool is_container(const MenuNode& node) { return node.kind == MenuKind::menu || node.kind == MenuKind::submenu; }

// The resource the call names by `rid` and `kind`, or null after failing.
MenuNode* named_item(BuiltinCall& c, std::uint32_t& rid) {
  // Both rid and kind must agree with the stored node; a mismatch is recorded against rid, so
  // c.fail() answers it.
  std::string kind;
  if (!c.rid(rid) || !c.args.text("kind", kind)) return nullptr;
  MenuNode* node = c.state.resources.find_as<MenuNode>(rid);
  if (!node || menu_kind_name(node->kind) != kind) {
    c.args.invalid("rid", "resource id " + std::to_string(rid) + " is not a " + json(kind).dump());
    return nullptr;
  }
  return node;
}

MenuNode* named_container(BuiltinCall& c, std::uint32_t& rid) {
  MenuNode* node = named_item(c, rid);
  if (node && !is_container(*node)) {
    c.args.invalid("rid", "resource id " + std::to_string(rid) + " is not a menu or submenu");
    return nullptr;
  }
  return node;
}

// Whether `inner` is `outer` or lies somewhere inside it.
bool holds(ResourceTable& resources, std::uint32_t outer, std::uint32_t inner, int depth = 0) {
  // Walks the item tree, stopping past depth 64 with false. For example, if submenu 5 holds 8 and
  // 8 holds 9, then holds(5, 9) is true.
  if (outer == inner) return true;
  const MenuNode* node = resources.find_as<MenuNode>(outer);
  if (!node || depth > 64) return false;
  for (std::uint32_t rid : node->items)
    if (holds(resources, rid, inner, depth + 1)) return true;
  return false;
}

// Sets the error and answers false, so checks can end in a single return.
bool fail_with(std::string& error, std::string text) {
  error = std::move(text);
  return false;
}

// Makes a menu item (and the items its options list) from the page's options.
bool create_item(BuiltinCall& c, MenuKind kind, const json& options, std::optional<std::uint64_t> handler,
                 std::uint32_t& rid, std::string& error);

// The items of an `items` list: [rid, kind] references or option objects
// of new items ({"kind": ..., ...}).
bool item_list(BuiltinCall& c, const json& list, std::uint32_t into, std::optional<std::uint64_t> handler,
               std::vector<std::uint32_t>& out, std::string& error) {
  // A bare [rid, kind] pair is taken as a one-item list: [3,"MenuItem"] becomes [[3,"MenuItem"]].
  const bool single = list.is_array() && list.size() == 2 && list[0].is_number_unsigned() && list[1].is_string();
  const json items = single ? json::array({list}) : list;
  if (!items.is_array()) return fail_with(error, "expected a sequence of items");
  for (const json& item : items) {
    std::uint32_t rid = 0;
    // An existing item must exist with the named kind, must not be a top-level menu, and must not
    // contain the container it goes into.
    if (item.is_array() && item.size() == 2 && item[0].is_number_unsigned() && item[1].is_string()) {
      rid = item[0].get<std::uint32_t>();
      const MenuNode* node = c.state.resources.find_as<MenuNode>(rid);
      if (!node || menu_kind_name(node->kind) != item[1].get<std::string>())
        return fail_with(error, "resource id " + std::to_string(rid) + " is not a " + item[1].dump());
      if (node->kind == MenuKind::menu) return fail_with(error, "a menu cannot be an item of another");
      // into is 0 when the container is not in the table yet (create_item), and then the cycle
      // check is skipped.
      if (into && holds(c.state.resources, rid, into)) return fail_with(error, "a submenu cannot hold itself");
    } else if (item.is_object()) {
      // An object without kind becomes a MenuItem; it is made through create_item with the same
      // handler, so nested options nest items.
      auto kind = parse_menu_kind(item.value("kind", "MenuItem"));
      if (!kind || *kind == MenuKind::menu) return fail_with(error, "unknown item kind " + item.value("kind", json()).dump());
      if (!create_item(c, *kind, item, handler, rid, error)) return false;
    } else {
      return fail_with(error, "an item is [rid, kind] or the options of a new item");
    }
    // Items keep the order of the list.
    out.push_back(rid);
  }
  return true;
}

bool create_item(BuiltinCall& c, MenuKind kind, const json& options, std::optional<std::uint64_t> handler,
                 std::uint32_t& rid, std::string& error) {
  // Null options are allowed and read as an empty object.
  if (!options.is_null() && !options.is_object()) return fail_with(error, "options are a map");
  const json o = options.is_object() ? options : json::object();
  MenuNode node;
  node.kind = kind;
  node.handler = handler;
  node.webview = c.call.webview_label;
  // Each given key must have the right JSON type; missing ones default to text "", enabled true
  // and checked false.
  if (o.contains("text") && !o["text"].is_string()) return fail_with(error, "`text` is a string");
  node.text = o.value("text", "");
  if (o.contains("enabled") && !o["enabled"].is_boolean()) return fail_with(error, "`enabled` is a boolean");
  node.enabled = o.value("enabled", true);
  if (o.contains("checked") && !o["checked"].is_boolean()) return fail_with(error, "`checked` is a boolean");
  // checked is kept only for check items; for other kinds it is always false.
  node.checked = kind == MenuKind::check && o.value("checked", false);
  // A null accelerator counts as none; a string must be accepted by gtk_accelerator.
  if (o.contains("accelerator") && !o["accelerator"].is_null()) {
    if (!o["accelerator"].is_string() || !gtk_accelerator(o["accelerator"].get<std::string>()))
      return fail_with(error, "invalid accelerator " + o["accelerator"].dump());
    node.accelerator = o["accelerator"].get<std::string>();
  }
  // Only icon items read icon, and it must be the unsigned id of an image resource.
  if (kind == MenuKind::icon && o.contains("icon") && !o["icon"].is_null()) {
    const qhost::Picture* icon =
        o["icon"].is_number_unsigned() ? c.state.resources.find_as<qhost::Picture>(o["icon"].get<std::uint32_t>()) : nullptr;
    if (!icon) return fail_with(error, "`icon` is the resource id of an image");
    node.icon = *icon;
  }
  // A predefined item must name its action in item, as the default menu does with "Undo".
  if (kind == MenuKind::predefined) {
    const json item = o.value("item", json());
    auto action = item.is_string() ? predefined_action(item.get<std::string>()) : std::nullopt;
    if (!action) return fail_with(error, "unknown predefined item " + item.dump());
    node.predefined = *action;
  }
  std::vector<std::uint32_t> items;
  // Children are made before this node is added; items given to a non-container are ignored.
  if (is_container(node) && o.contains("items") && !item_list(c, o["items"], 0, handler, items, error)) return false;
  node.items = std::move(items);
  rid = c.state.resources.add(std::move(node));
  // The node was moved into the table, so it is found again to set its id.
  MenuNode& added = *c.state.resources.find_as<MenuNode>(rid);
  if (o.contains("id") && !o["id"].is_string()) return fail_with(error, "`id` is a string");
  // The default id needs the rid, hence after add: rid 12 gives "menu-12".
  added.id = o.value("id", "menu-" + std::to_string(rid));
  return true;
}

void create(BuiltinCall& c) {
  std::string kind_name;
  std::optional<std::uint64_t> handler;
  if (!c.args.text("kind", kind_name) || !c.args.optional_count("handler", handler)) return c.fail();
  auto kind = parse_menu_kind(kind_name);
  // The comma form records the reason, then c.fail() answers it.
  if (!kind) return c.invalid("kind", "unknown menu kind " + json(kind_name).dump()), c.fail();
  json options = c.json("options").value_or(nullptr);
  std::uint32_t rid = 0;
  std::string error;
  if (!create_item(c, *kind, options, handler, rid, error)) return c.invalid("options", error), c.fail();
  // A new item is answered as [rid, id].
  c.reply.value(json::array({rid, c.state.resources.find_as<MenuNode>(rid)->id}));
}

// A new menu with the editing and window items.
void create_default(BuiltinCall& c) {
  std::string error;
  std::uint32_t rid = 0;
  // A menu with two submenus, one of editing actions and one of window actions, built through the
  // same path as a page's options.
  const json options = {
      {"items",
       {{{"kind", "Submenu"},
         {"text", "编辑"},
         {"items",
          {{{"kind", "Predefined"}, {"item", "Undo"}}, {{"kind", "Predefined"}, {"item", "Redo"}},
           {{"kind", "Predefined"}, {"item", "Separator"}}, {{"kind", "Predefined"}, {"item", "Cut"}},
           {{"kind", "Predefined"}, {"item", "Copy"}}, {{"kind", "Predefined"}, {"item", "Paste"}},
           {{"kind", "Predefined"}, {"item", "SelectAll"}}}}},
        {{"kind", "Submenu"},
         {"text", "窗口"},
         {"items",
          {{{"kind", "Predefined"}, {"item", "Minimize"}}, {{"kind", "Predefined"}, {"item", "Maximize"}},
           {{"kind", "Predefined"}, {"item", "Separator"}}, {{"kind", "Predefined"}, {"item", "CloseWindow"}}}}}}}};
  // No handler is attached to the default menu's items.
  if (!create_item(c, MenuKind::menu, options, std::nullopt, rid, error)) return c.reply.error(error);
  c.reply.value(json::array({rid, c.state.resources.find_as<MenuNode>(rid)->id}));
}

// append, prepend, insert: the new items go at a position of the list.
template <int Where>  // 0 at the end, 1 at the start, 2 at `position`
void add_items(BuiltinCall& c) {
  // Where picks the spot: 0 appends, 1 prepends, 2 inserts at position, which is read only for
  // insert.
  std::uint32_t rid = 0;
  MenuNode* menu = named_container(c, rid);
  std::uint64_t position = 0;
  if (!menu || (Where == 2 && !c.args.count("position", position))) return c.fail();
  std::vector<std::uint32_t> items;
  std::string error;
  // New items take the menu's handler, and rid is passed as into so an item cannot hold this menu.
  if (!item_list(c, c.json("items").value_or(json()), rid, menu->handler, items, error))
    return c.invalid("items", error), c.fail();
  // The pointer is looked up again after item_list may have added resources.
  menu = c.state.resources.find_as<MenuNode>(rid);  // new items may have moved the table
  // The position is clamped: inserting at 10 into a three-item menu places the items at the end.
  std::size_t at = Where == 0 ? menu->items.size() : Where == 1 ? 0 : std::min<std::size_t>(position, menu->items.size());
  menu->items.insert(menu->items.begin() + static_cast<std::ptrdiff_t>(at), items.begin(), items.end());
  // The window's menu bar is rebuilt so it shows the change.
  refresh_window_menu(c);
  c.reply.value(nullptr);
}

// The item is found by rid alone, and only its first occurrence is removed; the kind element is
// not compared.
void remove(BuiltinCall& c) {
  std::uint32_t rid = 0;
  MenuNode* menu = named_container(c, rid);
  if (!menu) return c.fail();
  json item = c.json("item").value_or(json());
  if (!item.is_array() || item.size() != 2 || !item[0].is_number_unsigned())
    return c.invalid("item", "expected [rid, kind]"), c.fail();
  auto found = std::find(menu->items.begin(), menu->items.end(), item[0].get<std::uint32_t>());
  // A rid not held by this menu is an error, unlike remove_at past the end.
  if (found == menu->items.end()) return c.reply.error("the item is not in this menu");
  menu->items.erase(found);
  refresh_window_menu(c);
  c.reply.value(nullptr);
}

void remove_at(BuiltinCall& c) {
  std::uint32_t rid = 0;
  MenuNode* menu = named_container(c, rid);
  std::uint64_t position = 0;
  if (!menu || !c.args.count("position", position)) return c.fail();
  // A position past the end answers null without an error: position 5 in a three-item menu.
  if (position >= menu->items.size()) return c.reply.value(nullptr);
  std::uint32_t removed = menu->items[position];
  menu->items.erase(menu->items.begin() + static_cast<std::ptrdiff_t>(position));
  refresh_window_menu(c);
  const MenuNode* node = c.state.resources.find_as<MenuNode>(removed);
  // The removed node stays in the resource table, so its reference can still be answered.
  c.reply.value(node ? reference(removed, *node) : json(nullptr));
}

void items(BuiltinCall& c) {
  std::uint32_t rid = 0;
  MenuNode* menu = named_container(c, rid);
  if (!menu) return c.fail();
  json list = json::array();
  // Ids that no longer name a menu node are skipped.
  for (std::uint32_t item : menu->items)
    if (const MenuNode* node = c.state.resources.find_as<MenuNode>(item)) list.push_back(reference(item, *node));
  c.reply.value(list);
}

// Depth first in item order: a node is checked before its children, and the first match wins, up
// to depth 64.
std::optional<std::uint32_t> find_by_id(ResourceTable& resources, const MenuNode& menu, const std::string& id,
                                        int depth = 0) {
  if (depth > 64) return std::nullopt;
  for (std::uint32_t rid : menu.items) {
    const MenuNode* node = resources.find_as<MenuNode>(rid);
    if (!node) continue;
    if (node->id == id) return rid;
    if (auto inner = find_by_id(resources, *node, id, depth + 1)) return inner;
  }
  return std::nullopt;
}

void get(BuiltinCall& c) {
  std::uint32_t rid = 0;
  MenuNode* menu = named_container(c, rid);
  std::string id;
  if (!menu || !c.args.text("id", id)) return c.fail();
  auto found = find_by_id(c.state.resources, *menu, id);
  // No item with that id anywhere below the menu answers null.
  c.reply.value(found ? reference(*found, *c.state.resources.find_as<MenuNode>(*found)) : json(nullptr));
}

void popup(BuiltinCall& c) {
  std::uint32_t rid = 0;
  MenuNode* menu = named_container(c, rid);
  if (!menu) return c.fail();
  std::optional<std::pair<double, double>> at;
  json where = c.json("at").value_or(nullptr);
  // at is optional; when given, it must be an object with numeric x and y, and anything else
  // fails.
  if (where.is_object() && where.contains("x") && where.contains("y") && where["x"].is_number() && where["y"].is_number())
    at = std::pair{where["x"].get<double>(), where["y"].get<double>()};
  else if (!where.is_null()) return c.invalid("at", "expected {x, y}"), c.fail();
  // A popup needs both the window and the host services.
  if (!c.env.window || !c.env.services) return c.reply.error("window not found");
  // The host gets flat entries built from the tree, and activations are routed through the state
  // and services.
  c.env.services->popup_menu(menu_entries(c.state.resources, *menu), at, menu_activation(c.state, c.env.services));
  c.reply.value(nullptr);
}

// set_as_app_menu, set_as_window_menu: the window's menu bar (one window,
// so both are the same here); answers the menu it replaces.
void set_as_window_menu(BuiltinCall& c) {
  std::uint32_t rid = 0;
  if (!c.rid(rid)) return c.fail();
  const MenuNode* menu = c.state.resources.find_as<MenuNode>(rid);
  if (!menu || menu->kind != MenuKind::menu) return c.reply.error("resource id " + std::to_string(rid) + " is not a menu");
  // The answer is the menu it replaces, or null when there was none, it is gone, or it is the same
  // rid.
  std::optional<std::uint32_t> previous = c.state.window_menu;
  c.state.window_menu = rid;
  refresh_window_menu(c);
  const MenuNode* old = previous ? c.state.resources.find_as<MenuNode>(*previous) : nullptr;
  c.reply.value(old && *previous != rid ? reference(*previous, *old) : json(nullptr));
}

// Menus of another desktop's application bar: nothing to do here.
void no_effect(BuiltinCall& c) { c.reply.value(nullptr); }

// Runs f on the node only after rid and kind have both been checked.
template <typename F>
void on_item(BuiltinCall& c, F&& f) {
  std::uint32_t rid = 0;
  MenuNode* node = named_item(c, rid);
  if (!node) return c.fail();
  f(*node);
}

void text(BuiltinCall& c) {
  on_item(c, [&](MenuNode& n) { c.reply.value(n.text); });
}

void set_text(BuiltinCall& c) {
  on_item(c, [&](MenuNode& n) {
    std::string text;
    if (!c.args.text("text", text)) return c.fail();
    n.text = std::move(text);
    refresh_window_menu(c);
    c.reply.value(nullptr);
  });
}

void is_enabled(BuiltinCall& c) {
  on_item(c, [&](MenuNode& n) { c.reply.value(n.enabled); });
}

bool boolean_arg(BuiltinCall& c, std::string_view key, bool& out) {
  json value = c.json(key).value_or(json());
  // The comma form stores the value and answers true in one return.
  if (value.is_boolean()) return out = value.get<bool>(), true;
  return c.invalid(key, "expected a boolean");
}

void set_enabled(BuiltinCall& c) {
  on_item(c, [&](MenuNode& n) {
    // n.enabled is written only when the argument is a boolean, so a failure leaves the item
    // unchanged.
    if (!boolean_arg(c, "enabled", n.enabled)) return c.fail();
    refresh_window_menu(c);
    c.reply.value(nullptr);
  });
}

void is_checked(BuiltinCall& c) {
  on_item(c, [&](MenuNode& n) {
    if (n.kind != MenuKind::check) return c.reply.error("only a check item is checked");
    c.reply.value(n.checked);
  });
}

void set_checked(BuiltinCall& c) {
  on_item(c, [&](MenuNode& n) {
    // Items of other kinds are refused before the argument is read.
    if (n.kind != MenuKind::check) return c.reply.error("only a check item is checked");
    if (!boolean_arg(c, "checked", n.checked)) return c.fail();
    refresh_window_menu(c);
    c.reply.value(nullptr);
  });
}

void set_accelerator(BuiltinCall& c) {
  on_item(c, [&](MenuNode& n) {
    std::optional<std::string> accelerator;
    if (!c.args.optional_text("accelerator", accelerator)) return c.fail();
    if (accelerator && !gtk_accelerator(*accelerator))
      return c.invalid("accelerator", "invalid accelerator " + json(*accelerator).dump()), c.fail();
    // Absent accelerator text clears the accelerator to an empty string.
    n.accelerator = accelerator.value_or("");
    refresh_window_menu(c);
    c.reply.value(nullptr);
  });
}

void set_icon(BuiltinCall& c) {
  on_item(c, [&](MenuNode& n) {
    if (n.kind != MenuKind::icon) return c.reply.error("only an icon item has an icon");
    json icon = c.json("icon").value_or(nullptr);
    // A null or missing icon clears the item's icon.
    if (icon.is_null()) {
      n.icon.reset();
    } else {
      const qhost::Picture* picture =
          icon.is_number_unsigned() ? c.state.resources.find_as<qhost::Picture>(icon.get<std::uint32_t>()) : nullptr;
      if (!picture) return c.invalid("icon", "expected the resource id of an image"), c.fail();
      n.icon = *picture;
    }
    refresh_window_menu(c);
    c.reply.value(nullptr);
  });
}

// run_builtin scans these rows in order, one name each; set_as_app_menu and set_as_window_menu
// share one body, and the two nsapp names have no effect.
constexpr std::array<BuiltinCommand, 22> kCommands = {{
    {"append", add_items<0>},
    {"create_default", create_default},
    {"get", get},
    {"insert", add_items<2>},
    {"is_checked", is_checked},
    {"is_enabled", is_enabled},
    {"items", items},
    {"new", create},
    {"popup", popup},
    {"prepend", add_items<1>},
    {"remove", remove},
    {"remove_at", remove_at},
    {"set_accelerator", set_accelerator},
    {"set_as_app_menu", set_as_window_menu},
    {"set_as_help_menu_for_nsapp", no_effect},
    {"set_as_window_menu", set_as_window_menu},
    {"set_as_windows_menu_for_nsapp", no_effect},
    {"set_checked", set_checked},
    {"set_enabled", set_enabled},
    {"set_icon", set_icon},
    {"set_text", set_text},
    {"text", text},
}};

}  // namespace

// The menu group's span of commands; run_builtin scans it by name.
std::span<const BuiltinCommand> menu_commands() { return kCommands; }

}  // namespace quillory

#pragma once
// What the page's built-in calls create and then name by resource id:
// images and menu items. Main thread only.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host.h"

namespace quillory {

enum class MenuKind { menu, submenu, item, check, icon, predefined };

// "Menu", "Submenu", "MenuItem", "Check", "Icon", "Predefined".
std::optional<MenuKind> parse_menu_kind(std::string_view name);
std::string_view menu_kind_name(MenuKind kind);

struct MenuNode {
  MenuKind kind = MenuKind::item;
  std::string id;
  std::string text;
  bool enabled = true, checked = false;
  std::string accelerator;  // as the page wrote it
  std::optional<qhost::Picture> icon;
  std::string predefined;   // the host's action name, for predefined items
  std::vector<std::uint32_t> items;  // of a menu or submenu, by resource id
  std::optional<std::uint64_t> handler;  // the page's callback for activation
  std::string webview;                   // the page that made it
};

using Resource = std::variant<qhost::Picture, MenuNode>;

class ResourceTable {
 public:
  std::uint32_t add(Resource resource);
  Resource* find(std::uint32_t rid);
  bool close(std::uint32_t rid);

  template <typename T>
  T* find_as(std::uint32_t rid) {
    Resource* r = find(rid);
    return r ? std::get_if<T>(r) : nullptr;
  }

 private:
  std::map<std::uint32_t, Resource> resources_;
  std::uint32_t next_ = 1;
};

}  // namespace quillory

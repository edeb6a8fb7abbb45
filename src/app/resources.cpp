/*
 * Keeps the pictures and menu nodes the page creates in a map keyed by resource id, and maps menu
 * kinds to and from the page's names. The ids come from a counter that starts at 1 and only
 * increases, so a closed id is never handed out again. find_as narrows a lookup to one alternative
 * of the variant.
 */
#include "resources.h"

#include <array>

namespace quillory {

namespace {

constexpr std::array<std::pair<std::string_view, MenuKind>, 6> kKinds = {{
    {"Menu", MenuKind::menu},
    {"Submenu", MenuKind::submenu},
    {"MenuItem", MenuKind::item},
    {"Check", MenuKind::check},
    {"Icon", MenuKind::icon},
    {"Predefined", MenuKind::predefined},
}};

}  // namespace

std::optional<MenuKind> parse_menu_kind(std::string_view name) {
  for (const auto& [text, kind] : kKinds)
    if (text == name) return kind;
  return std::nullopt;
}

std::string_view menu_kind_name(MenuKind kind) {
  for (const auto& [text, k] : kKinds)
    if (k == kind) return text;
  // Reached only for a value outside the six listed kinds.
  return "";
}

std::uint32_t ResourceTable::add(Resource resource) {
  std::uint32_t rid = next_++;
  resources_.emplace(rid, std::move(resource));
  return rid;
}

Resource* ResourceTable::find(std::uint32_t rid) {
  auto it = resources_.find(rid);
  return it == resources_.end() ? nullptr : &it->second;
}

// Reports whether the id was present, so closing it a second time returns false.
bool ResourceTable::close(std::uint32_t rid) { return resources_.erase(rid) > 0; }

}  // namespace quillory

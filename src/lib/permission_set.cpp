/*
 * Turns compiled-in catalogue specs and one capability into the table of allowed commands. Each
 * spec becomes a catalogue holding an "allow-" and a "deny-" permission per command. The
 * capability's permission references are expanded, with "default" sets followed recursively, into
 * granted permissions. Each command allowed by a grant then gets a fresh list of entries, keyed
 * "plugin:<group>|<command>", that tell from which pages and windows it may be called.
 */
#include "permission_set.h"

#include <stdexcept>

namespace quillory {

namespace {

// Example: "set_title" becomes "set-title"; the identifiers use the hyphenated form, while the
// allow and deny lists keep the command as given.
std::string hyphenated(std::string_view command) {
  std::string out(command);
  for (char& c : out)
    if (c == '_') c = '-';
  return out;
}

PermissionCatalogue make_catalogue(const CatalogueSpec& spec) {
  PermissionCatalogue catalogue;
  catalogue.name = spec.name;
  for (std::string_view command : spec.commands) {
    std::string id = hyphenated(command);
    // If two commands hyphenate to the same identifier, the later one overwrites the earlier one's
    // permissions.
    catalogue.permissions["allow-" + id] = Permission{"allow-" + id, {std::string(command)}, {}};
    catalogue.permissions["deny-" + id] = Permission{"deny-" + id, {}, {std::string(command)}};
  }
  catalogue.default_set.assign(spec.default_set.begin(), spec.default_set.end());
  return catalogue;
}

// "core:window:allow-close" -> ("core:window", "allow-close"); the identifier
// is the part after the last ":".
std::pair<std::string, std::string> split_reference(const std::string& ref) {
  // With no colon, the whole reference names a catalogue and "default" is implied.
  auto colon = ref.rfind(':');
  if (colon == std::string::npos) return {ref, "default"};
  return {ref.substr(0, colon), ref.substr(colon + 1)};
}

// The command keys use the group name alone ("core:window" -> "window").
std::string group_of(const std::string& catalogue) {
  return catalogue.rfind("core:", 0) == 0 ? catalogue.substr(5) : catalogue;
}

// Appends (group, permission) pairs to out. The depth limit stops default sets that name each
// other from recursing without end. Permissions are stored as pointers into the catalogues map,
// whose nodes stay put while out is in use.
void expand(const std::map<std::string, PermissionCatalogue>& catalogues, const std::string& ref,
            std::vector<std::pair<std::string, const Permission*>>& out, int depth = 0) {
  if (depth > 8) throw std::invalid_argument("permission sets nest too deep: " + ref);
  auto [name, id] = split_reference(ref);
  auto catalogue = catalogues.find(name);
  if (catalogue == catalogues.end()) {
    // "core:default" names the umbrella catalogue "core".
    catalogue = catalogues.find(ref.substr(0, ref.rfind(':')));
    if (catalogue == catalogues.end()) throw std::invalid_argument("unknown permission " + ref);
  }
  if (id == "default") {
    // Unqualified members get this catalogue's name: "allow-close" in "core:window" becomes
    // "core:window:allow-close".
    for (const std::string& member : catalogue->second.default_set)
      expand(catalogues, member.find(':') == std::string::npos ? name + ":" + member : member, out, depth + 1);
    return;
  }
  auto permission = catalogue->second.permissions.find(id);
  if (permission == catalogue->second.permissions.end()) throw std::invalid_argument("unknown permission " + ref);
  out.emplace_back(group_of(name), &permission->second);
}

// Builds one local entry if the capability allows local pages, plus one remote entry per URL. Each
// entry carries its own parsed copies of the window label patterns. A bad pattern throws from the
// UrlPattern or LabelPattern constructor.
std::vector<ResolvedEntry> entries_for(const Capability& capability) {
  std::vector<ResolvedEntry> entries;
  auto with_windows = [&](ResolvedEntry entry) {
    for (const auto& window : capability.windows) entry.windows.emplace_back(window);
    return entry;
  };
  if (capability.local) entries.push_back(with_windows(ResolvedEntry{PageKind::local, std::nullopt, {}, {}}));
  for (const auto& url : capability.remote_urls)
    entries.push_back(with_windows(ResolvedEntry{PageKind::remote, UrlPattern(url), {}, {}}));
  return entries;
}

}  // namespace

PermissionSet resolve_permission_set(std::span<const CatalogueSpec> catalogues, Capability capability) {
  PermissionSet set;
  // A spec whose name repeats an earlier one is not emplaced, so the first spec of that name wins.
  for (const CatalogueSpec& spec : catalogues) set.catalogues.emplace(std::string(spec.name), make_catalogue(spec));
  set.capability = std::move(capability);

  std::vector<std::pair<std::string, const Permission*>> granted;
  // The catalogues must be built before expansion, and granted points into set.catalogues.
  for (const auto& ref : set.capability.permissions) expand(set.catalogues, ref, granted);
  // Each grant gets its own entries (and parsed patterns); nothing is merged.
  for (const auto& [group, permission] : granted)
    for (const auto& command : permission->allow) {
      auto& list = set.allowed["plugin:" + group + "|" + command];
      // A command granted twice gets its entries appended twice.
      for (auto& entry : entries_for(set.capability)) list.push_back(std::move(entry));
    }
  return set;
}

}  // namespace quillory

#pragma once
// The permission set of the page's calls into the host: catalogues of
// permissions, one capability, and the table resolved from the two.
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "patterns.h"

namespace quillory {

// A catalogue as compiled-in data: every command of a function group and its
// default set (allow- identifiers, in their order).
struct CatalogueSpec {
  std::string_view name;
  std::span<const std::string_view> commands;
  std::span<const std::string_view> default_set;
};

struct Permission {
  std::string identifier;
  std::vector<std::string> allow, deny;
};

struct PermissionCatalogue {
  std::string name;
  std::map<std::string, Permission> permissions;  // by identifier
  std::vector<std::string> default_set;            // the set "default", in its order
};

enum class PageKind { local, remote };

struct ResolvedEntry {
  PageKind kind = PageKind::local;
  std::optional<UrlPattern> origin;  // remote entries only
  std::vector<LabelPattern> windows;
  std::vector<LabelPattern> webviews;
};

struct Capability {
  std::vector<std::string> windows;
  bool local = true;
  std::vector<std::string> remote_urls;
  std::vector<std::string> permissions;
};

struct PermissionSet {
  std::map<std::string, PermissionCatalogue> catalogues;  // byte-wise by name
  Capability capability;
  std::map<std::string, std::vector<ResolvedEntry>> allowed;  // "plugin:<group>|<command>"
  std::map<std::string, std::vector<ResolvedEntry>> denied;
  bool has_app_acl = false;
};

// Builds the catalogues ("allow-"/"deny-" per command) and resolves the
// capability against them; throws std::invalid_argument for an unknown
// permission or a pattern that does not parse.
PermissionSet resolve_permission_set(std::span<const CatalogueSpec> catalogues, Capability capability);

}  // namespace quillory

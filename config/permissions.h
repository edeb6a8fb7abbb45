#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/patterns.h"

namespace quillory {

// The permission catalogues and the resolved permission table of the page's
// calls into the host, built once by build_permission_set().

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

// The remote origin of the capability: "https://" and the ledger host.
std::string remote_origin_for(std::string_view ledger_origin);

// Throws std::invalid_argument when a pattern does not parse.
PermissionSet build_permission_set(std::string_view ledger_origin);
PermissionSet build_permission_set();  // with the build's ledger origin

}  // namespace quillory

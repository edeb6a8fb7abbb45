#pragma once
// The program's capability: which windows and pages may call which of the
// host's built-in commands.
#include <string>
#include <string_view>

#include "permission_set.h"

namespace quillory {

// The remote origin of the capability: "https://" and the ledger host.
std::string remote_origin_for(std::string_view ledger_origin);

// Throws std::invalid_argument when a pattern does not parse.
PermissionSet build_permission_set(std::string_view ledger_origin);
PermissionSet build_permission_set();  // with the build's ledger origin

}  // namespace quillory

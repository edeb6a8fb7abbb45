#pragma once

namespace quillory {

// The permission catalogues and the resolved permission table of the page's
// calls into the host. Filled in by build_permission_set().
struct PermissionSet {};

PermissionSet build_permission_set();

}  // namespace quillory

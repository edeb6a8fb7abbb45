#include "config/permissions.h"

namespace quillory {

PermissionSet build_permission_set() { return {}; }

}  // namespace quillory

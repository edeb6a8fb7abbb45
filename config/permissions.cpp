/*
 * Builds the program's permission set from one fixed capability: the "main" window, local pages,
 * one remote origin and a short list of permissions. The remote origin keeps only the host of the
 * ledger origin, put under https. The capability and the host's built-in catalogues then go to
 * resolve_permission_set, which produces the set.
 */
#include "permissions.h"

#include <stdexcept>

#include "permission_catalogues.h"

#ifndef QUILLORY_LEDGER_ORIGIN
#define QUILLORY_LEDGER_ORIGIN "http://127.0.0.1:8787"
#endif

namespace quillory {

std::string remote_origin_for(std::string_view ledger_origin) {
  std::string_view rest = ledger_origin;
  if (auto sep = rest.find("://"); sep != std::string_view::npos) rest = rest.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // The port is cut only when no ']' follows the last colon, so a bracketed IPv6 host such as
  // "[::1]" keeps its inner colons.
  if (auto colon = rest.rfind(':'); colon != std::string_view::npos && rest.find(']', colon) == std::string_view::npos)
    rest = rest.substr(0, colon);
  if (rest.empty()) throw std::invalid_argument("invalid ledger origin: " + std::string(ledger_origin));
  return "https://" + std::string(rest);
}

PermissionSet build_permission_set(std::string_view ledger_origin) {
  Capability cap;
  cap.windows = {"main"};
  cap.local = true;
  cap.remote_urls = {remote_origin_for(ledger_origin)};
  cap.permissions = {"core:default",
                     "core:window:allow-close",
                     "core:window:allow-minimize",
                     "core:window:allow-start-dragging",
                     "core:window:allow-toggle-maximize",
                     "core:window:allow-is-maximized"};
  return resolve_permission_set(catalogue_specs(), std::move(cap));
}

PermissionSet build_permission_set() { return build_permission_set(QUILLORY_LEDGER_ORIGIN); }

}  // namespace quillory

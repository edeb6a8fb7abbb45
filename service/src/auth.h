// Accounts and sign-in sessions.
#pragma once

#include <optional>
#include <string>

#include "http_api.h"
#include "services.h"

namespace ledger {

inline constexpr std::int64_t kSessionSeconds = 30LL * 24 * 3600;

// Throws when libsodium cannot start.
void init_crypto();

// The caller behind a token, renewing the session's validity when used.
std::optional<Caller> authenticate(Services& s, const std::string& token);

void register_auth_routes(Router& r, Services& s);

}  // namespace ledger

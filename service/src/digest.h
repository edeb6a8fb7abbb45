#pragma once

#include <string>
#include <string_view>

namespace ledger {

// Lower-case hex SHA-256 (64 digits).
std::string sha256_hex(std::string_view data);

}  // namespace ledger

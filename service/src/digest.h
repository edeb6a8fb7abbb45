#pragma once

#include <string>

namespace ledger {

// Lower-case hex SHA-256 (64 digits).
std::string sha256_hex(const std::string& data);

}  // namespace ledger

// Password hashes (argon2id) and their checks.
#pragma once

#include <optional>
#include <string>

namespace ledger {

std::string hash_password(const std::string& password);

// False without an account too, but only after the same work as a check of a
// real one: the time of an answer must not tell which names exist.
bool password_matches(const std::optional<std::string>& stored, const std::string& password);

}  // namespace ledger

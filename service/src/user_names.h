// User names as staff type them: the same name always reads the same, in the
// operation log and at sign-in, whatever keyboard or width of letters it was
// typed with.
#pragma once

#include <string>

namespace ledger {

struct UserName {
  std::string shown;  // trimmed, NFKC
  std::string key;    // shown, case-folded: what two names must not share
};

// Refuses (ApiError 400) an empty name, one past 64 characters and one with
// control, format or otherwise invisible characters.
UserName read_user_name(const std::string& typed);

// The key of a name as stored (accounts of an earlier version included).
std::string user_name_key(const std::string& name);

}  // namespace ledger

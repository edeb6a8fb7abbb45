// One text member taken out of a large JSON body without building the rest
// of it: a restore body holds a whole ledger.
#pragma once

#include <string>

namespace ledger {

// The top-level member `key` of the JSON object in `body`, which must be a
// text (else ApiError 400 with `missing`); other members are parsed and
// dropped.
std::string take_text_member(const std::string& body, const char* key, const std::string& missing);

}  // namespace ledger

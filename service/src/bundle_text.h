// The backup bundle's answer ({meta, data, sql}) written straight from the
// rows of one read snapshot, without a document of the whole ledger.
#pragma once

#include <string>

#include "db.h"

namespace ledger {

struct BundleMeta {
  std::string revision, file_stem, generated_at;
};

// `sql` is the dump of the same snapshot that `c` reads; written into
// `buffer`, whose memory is reused.
std::string bundle_text(Connection& c, const BundleMeta& meta, const std::string& sql, std::string buffer = {});

}  // namespace ledger

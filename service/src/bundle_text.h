// The backup bundle's answer ({meta, data, sql}) written straight from the
// rows of one read snapshot, without a document of the whole ledger.
#pragma once

#include <string>

#include "db.h"
#include "dump.h"

namespace ledger {

// Written in two steps, so that the data can be written while the dump of the
// same snapshot is built on another connection: the revision in the meta is
// left blank until the dump gives it.
class BundleText {
 public:
  // The meta and the data of the snapshot `c` reads, written into `buffer`,
  // whose memory is reused.
  BundleText(Connection& c, const std::string& generated_at, std::string buffer = {});
  // The name the backup of `revision` is saved under.
  std::string file_stem(const std::string& revision) const;
  // The whole answer, with `dump`, which must be of the same snapshot.
  std::string finish(const Dump& dump) &&;

 private:
  std::string out_, stem_;
  size_t revision_at_ = 0, stem_revision_at_ = 0;
};

}  // namespace ledger

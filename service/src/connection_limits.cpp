/*
 * Counts open connections overall and per address under one mutex. take either refuses or returns
 * a Slot owning a Held record. The Held destructor calls give_back, so closing or destroying the
 * connection's Slot releases the count. A moved-from Slot holds nothing and releases nothing. The
 * limits object must outlive every slot it hands out.
 */
#include "connection_limits.h"

#include <sys/resource.h>

#include <algorithm>

namespace ledger {

namespace {

constexpr size_t kOverall = 4096;
// One desktop opens a handful; a whole office behind one address, a few
// hundred.
constexpr size_t kPerAddress = 256;
// Descriptors kept for the database, its journal, exports and the log.
constexpr size_t kSpareFiles = 64;

}  // namespace

struct ConnectionLimits::Slot::Held {
  ConnectionLimits* limits;
  std::string address;
  ~Held() { limits->give_back(address); }
};

ConnectionLimits::Slot::Slot() = default;
ConnectionLimits::Slot::~Slot() = default;
ConnectionLimits::Slot::Slot(Slot&&) noexcept = default;
ConnectionLimits::Slot& ConnectionLimits::Slot::operator=(Slot&&) noexcept = default;

const std::string& ConnectionLimits::Slot::address() const {
  static const std::string none;
  return held_ ? held_->address : none;
}

// The per-address cap is clamped so it can never exceed the overall cap.
ConnectionLimits::ConnectionLimits(size_t overall, size_t per_address)
    : overall_(overall), per_address_(std::min(per_address, overall)) {}

ConnectionLimits ConnectionLimits::for_open_files() {
  rlimit r{};
  size_t files = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &r) == 0) {
    if (r.rlim_cur < r.rlim_max) {
      rlimit raised = r;
      raised.rlim_cur = r.rlim_max;
      if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) r = raised;
    }
    // An unlimited descriptor count is treated as exactly enough for the default cap plus the
    // spare files.
    if (r.rlim_cur != RLIM_INFINITY) files = static_cast<size_t>(r.rlim_cur);
    else files = kOverall + kSpareFiles;
  }
  // E.g. 1024 files gives min(4096, 960) = 960 connections; with 100 files, which is no more than
  // twice the spare, it gives 50.
  size_t overall = files > 2 * kSpareFiles ? std::min(kOverall, files - kSpareFiles) : files / 2;
  return ConnectionLimits(overall, kPerAddress);
}

std::optional<ConnectionLimits::Slot> ConnectionLimits::take(const std::string& address) {
  std::lock_guard lock(mutex_);
  // operator[] inserts a zero count for a new address; the refusal path erases it so turned-away
  // addresses do not pile up in the map.
  size_t& mine = by_address_[address];
  if (open_ >= overall_ || mine >= per_address_) {
    if (mine == 0) by_address_.erase(address);
    return std::nullopt;
  }
  ++open_;
  ++mine;
  Slot slot;
  slot.held_.reset(new Slot::Held{this, address});  // no temporary: its end would give the slot back
  return slot;
}

void ConnectionLimits::give_back(const std::string& address) {
  std::lock_guard lock(mutex_);
  --open_;
  auto it = by_address_.find(address);
  // The address entry is erased when its count reaches zero, so the map holds only addresses that
  // currently have connections.
  if (it != by_address_.end() && --it->second == 0) by_address_.erase(it);
}

}  // namespace ledger

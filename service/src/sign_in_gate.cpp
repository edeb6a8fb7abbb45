/*
 * Throttles password checks under one mutex in two ways. A FailureLog of recent failures per key
 * delays the next attempt, and a count of running checks caps how many run at once. enter()
 * refuses at once when too many callers are in line. Otherwise it sleeps the delay of the worst
 * key with the lock released, then waits on freed_ for a free place. The returned Place gives that
 * place back through leave() when it is destroyed. Callers report each outcome with failed() or
 * succeeded().
 */
#include "sign_in_gate.h"

#include <algorithm>
#include <thread>

#include "api_error.h"

namespace ledger {
namespace {

constexpr int kFreeFailures = 3;
constexpr std::chrono::milliseconds kFirstDelay{250};
constexpr std::chrono::milliseconds kMaxDelay{3000};

ApiError busy() { return {503, "BUSY", "登录请求过多，请稍后再试"}; }

}  // namespace

std::chrono::milliseconds failure_delay(int failures) {
  if (failures <= kFreeFailures) return std::chrono::milliseconds(0);
  int doublings = std::min(failures - kFreeFailures - 1, 16);
  // 4 failures give 250 ms, 5 give 500, 6 give 1000, 7 give 2000, and 8 or more stay at the 3000
  // cap. Doublings stop at 16 so the shift stays in range.
  return std::min(kMaxDelay, kFirstDelay * (1 << doublings));
}

int FailureLog::failures(const std::string& key, SteadyTime now) const {
  auto it = entries_.find(key);
  // A key quiet for longer than quiet_ counts as zero failures even before it is removed.
  if (it == entries_.end() || now - it->second.last > quiet_) return 0;
  return it->second.failures;
}

void FailureLog::record(const std::string& key, SteadyTime now) {
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    if (entries_.size() >= capacity_) make_room(now);
    it = entries_.emplace(key, Entry{0, now}).first;
  } else if (now - it->second.last > quiet_) {
    it->second.failures = 0;
  }
  it->second.failures = std::min(it->second.failures + 1, 1000);
  it->second.last = now;
}

void FailureLog::make_room(SteadyTime now) {
  // First drops every key that has gone quiet.
  for (auto it = entries_.begin(); it != entries_.end();)
    it = now - it->second.last > quiet_ ? entries_.erase(it) : std::next(it);
  if (entries_.size() < capacity_) return;
  // Still full of recent keys (a flood of made-up names): the oldest goes.
  auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                 [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
  entries_.erase(oldest);
}

GateLimits default_gate_limits() {
  GateLimits l;
  // hardware_concurrency() may return 0; the clamp turns that into 1.
  l.checks = std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 1, 3);
  return l;
}

SignInGate::Place::~Place() {
  if (gate_) gate_->leave();
}

SignInGate::Place SignInGate::enter(const std::vector<std::string>& keys) {
  std::unique_lock lock(m_);
  // in_line_ counts callers from here until they get a place or give up, including those asleep in
  // their delay.
  if (in_line_ >= limits_.waiting) throw busy();
  ++in_line_;
  int worst = 0;
  SteadyTime now = std::chrono::steady_clock::now();
  for (const auto& k : keys) worst = std::max(worst, log_.failures(k, now));
  if (auto delay = failure_delay(worst); delay.count() > 0) {
    // Sleeping without the lock lets other callers enter, leave and record failures in the
    // meantime.
    lock.unlock();
    std::this_thread::sleep_for(delay);
    lock.lock();
  }
  bool placed = freed_.wait_for(lock, limits_.wait_for_place, [this] { return running_ < limits_.checks; });
  // Leaves the line whether or not a place was found.
  --in_line_;
  if (!placed) throw busy();
  ++running_;
  return Place(this);
}

void SignInGate::leave() {
  {
    std::lock_guard lock(m_);
    --running_;
  }
  freed_.notify_one();
}

void SignInGate::failed(const std::vector<std::string>& keys) {
  std::lock_guard lock(m_);
  SteadyTime now = std::chrono::steady_clock::now();
  for (const auto& k : keys) log_.record(k, now);
}

void SignInGate::succeeded(const std::string& key) {
  std::lock_guard lock(m_);
  log_.forget(key);
}

}  // namespace ledger

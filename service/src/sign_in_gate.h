// How many password checks run at once, and how long a name or an address
// with repeated failures waits before its next one. A check holds 64 MiB
// for ~60 ms: unbounded, a flood of logins takes gigabytes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace ledger {

using SteadyTime = std::chrono::steady_clock::time_point;

// The wait before a check after `failures` recent failures: none for the
// first few, then doubling up to a cap that never keeps the right password
// out for long.
std::chrono::milliseconds failure_delay(int failures);

// Recent failures per key; a key quiet for a while is forgotten, and the
// table never holds more than `capacity` keys.
class FailureLog {
 public:
  explicit FailureLog(size_t capacity = 10000, std::chrono::seconds quiet = std::chrono::minutes(15))
      : capacity_(capacity), quiet_(quiet) {}

  int failures(const std::string& key, SteadyTime now) const;
  void record(const std::string& key, SteadyTime now);
  void forget(const std::string& key) { entries_.erase(key); }
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    int failures = 0;
    SteadyTime last;
  };
  void make_room(SteadyTime now);

  size_t capacity_;
  std::chrono::seconds quiet_;
  std::unordered_map<std::string, Entry> entries_;
};

struct GateLimits {
  size_t checks = 3;    // at once
  size_t waiting = 16;  // in line (delayed or waiting for a place); more are refused at once
  std::chrono::milliseconds wait_for_place{2000};
};

// Cores / 2, within 1..3: three checks keep a flood under 300 MB.
GateLimits default_gate_limits();

class SignInGate {
 public:
  explicit SignInGate(GateLimits limits = default_gate_limits()) : limits_(limits) {}

  // One check's place, given back when it goes away.
  class Place {
   public:
    explicit Place(SignInGate* g) : gate_(g) {}
    Place(Place&& o) noexcept : gate_(o.gate_) { o.gate_ = nullptr; }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place();

   private:
    SignInGate* gate_;
  };

  // Waits out the failure delay of `keys`, then for a free place. Throws
  // ApiError 503 when too many are in line or no place frees up in time.
  Place enter(const std::vector<std::string>& keys);
  void failed(const std::vector<std::string>& keys);
  void succeeded(const std::string& key);

 private:
  void leave();

  GateLimits limits_;
  std::mutex m_;
  std::condition_variable freed_;
  size_t running_ = 0;
  size_t in_line_ = 0;
  FailureLog log_;
};

}  // namespace ledger

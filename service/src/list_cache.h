// Serialised lists, reused while the ledger's generation is unchanged.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace ledger {

class ListCache {
 public:
  // The body stored under `key` for this generation, or null.
  std::shared_ptr<const std::string> find(const std::string& key, std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.first != generation) return nullptr;
    return it->second.second;
  }
  void store(const std::string& key, std::uint64_t generation, std::shared_ptr<const std::string> body) {
    std::lock_guard lock(mutex_);
    if (entries_.size() >= kEntries) entries_.clear();
    entries_[key] = {generation, std::move(body)};
  }

 private:
  static constexpr size_t kEntries = 32;
  std::mutex mutex_;
  std::map<std::string, std::pair<std::uint64_t, std::shared_ptr<const std::string>>> entries_;
};

}  // namespace ledger

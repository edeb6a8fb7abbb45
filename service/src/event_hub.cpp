#include "event_hub.h"

#include <algorithm>

namespace ledger {

std::shared_ptr<EventHub::Stream> EventHub::subscribe(std::int64_t session_id) {
  auto s = std::make_shared<Stream>();
  s->session_id = session_id;
  std::lock_guard lock(mutex_);
  if (shut_) s->closed = true;
  streams_.push_back(s);
  return s;
}

void EventHub::unsubscribe(const std::shared_ptr<Stream>& s) {
  std::lock_guard lock(mutex_);
  streams_.erase(std::remove(streams_.begin(), streams_.end(), s), streams_.end());
}

void EventHub::publish(const std::string& resource) {
  {
    std::lock_guard lock(mutex_);
    for (auto& s : streams_) {
      // A stream that stopped reading must not grow without bound.
      if (s->pending.size() >= 256) s->pending.clear(), s->pending.push_back("all");
      else s->pending.push_back(resource);
    }
  }
  cv_.notify_all();
}

void EventHub::close_session(std::int64_t session_id) {
  {
    std::lock_guard lock(mutex_);
    for (auto& s : streams_)
      if (s->session_id == session_id) s->closed = true;
  }
  cv_.notify_all();
}

void EventHub::close_all() {
  {
    std::lock_guard lock(mutex_);
    shut_ = true;
    for (auto& s : streams_) s->closed = true;
  }
  cv_.notify_all();
}

std::optional<std::string> EventHub::next(const std::shared_ptr<Stream>& s,
                                          std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, wait, [&] { return s->closed || !s->pending.empty(); });
  if (s->closed) return std::string();
  if (s->pending.empty()) return std::nullopt;
  std::string r = std::move(s->pending.front());
  s->pending.pop_front();
  return r;
}

size_t EventHub::stream_count() {
  std::lock_guard lock(mutex_);
  return streams_.size();
}

}  // namespace ledger

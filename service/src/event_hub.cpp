/*
 * Keeps the open streams under one mutex. publish and the close calls change streams through
 * update. update gathers each changed stream's wake callback under the lock and calls them after
 * releasing it, so a callback may call back into the hub. A consumer subscribes, registers wake
 * with watch, drains with take, and unsubscribes when done.
 */
#include "event_hub.h"

#include <algorithm>

namespace ledger {

std::shared_ptr<EventHub::Stream> EventHub::subscribe(std::int64_t session_id) {
  auto s = std::make_shared<Stream>();
  s->session_id = session_id;
  std::lock_guard lock(mutex_);
  // A session already holding kStreamsPerSession streams gets nullptr and no new stream.
  if (std::count_if(streams_.begin(), streams_.end(), [&](const auto& o) { return o->session_id == session_id; }) >=
      static_cast<long>(kStreamsPerSession))
    return nullptr;
  // A stream opened after close_all starts closed, so its first take reports it ended.
  if (shut_) s->closed = true;
  streams_.push_back(s);
  return s;
}

void EventHub::unsubscribe(const std::shared_ptr<Stream>& s) {
  std::lock_guard lock(mutex_);
  streams_.erase(std::remove(streams_.begin(), streams_.end(), s), streams_.end());
}

void EventHub::watch(const std::shared_ptr<Stream>& s, std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  s->wake = std::move(wake);
}

void EventHub::update(const std::function<bool(Stream&)>& change) {
  std::vector<std::function<void()>> wakes;
  {
    std::lock_guard lock(mutex_);
    for (auto& s : streams_)
      if (change(*s) && s->wake) wakes.push_back(s->wake);
  }
  for (auto& w : wakes) w();
}

void EventHub::publish(const std::string& resource) {
  update([&](Stream& s) {
    // A stream that stopped reading must not grow without bound.
    if (s.pending.size() >= 256) s.pending.clear(), s.pending.push_back("all");
    else s.pending.push_back(resource);
    return true;
  });
}

void EventHub::close_session(std::int64_t session_id) {
  update([&](Stream& s) {
    if (s.session_id != session_id) return false;
    s.closed = true;
    return true;
  });
}

void EventHub::close_all() {
  {
    std::lock_guard lock(mutex_);
    shut_ = true;
  }
  update([](Stream& s) {
    s.closed = true;
    return true;
  });
}

std::vector<std::string> EventHub::take(const std::shared_ptr<Stream>& s, bool& closed) {
  std::lock_guard lock(mutex_);
  closed = s->closed;
  // The queue is moved out and cleared under the lock, so each resource is handed out once.
  std::vector<std::string> out(std::make_move_iterator(s->pending.begin()), std::make_move_iterator(s->pending.end()));
  s->pending.clear();
  return out;
}

}  // namespace ledger

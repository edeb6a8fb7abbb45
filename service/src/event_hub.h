// Fans change announcements out to every open event stream.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ledger {

class EventHub {
 public:
  struct Stream {
    std::int64_t session_id;
    std::deque<std::string> pending;  // resources not yet sent
    bool closed = false;
    std::function<void()> wake;       // told when there is something to take
  };

  // Windows and tabs of one sign-in: a few each; more is a runaway client.
  static constexpr size_t kStreamsPerSession = 16;
  // A new stream, or nullptr when the session already has kStreamsPerSession.
  std::shared_ptr<Stream> subscribe(std::int64_t session_id);
  void unsubscribe(const std::shared_ptr<Stream>& s);
  // `wake` is called (outside the hub's lock) after every change to `s`.
  void watch(const std::shared_ptr<Stream>& s, std::function<void()> wake);

  // Queues a "data-change" for every stream.
  void publish(const std::string& resource);
  // Ends the streams of one session (sign-out) or of everybody (shutdown).
  void close_session(std::int64_t session_id);
  void close_all();

  // The resources queued for `s` since the last call; `closed` is set once
  // the stream has been ended.
  std::vector<std::string> take(const std::shared_ptr<Stream>& s, bool& closed);

 private:
  // Runs `change` on the streams it picks under the lock, then wakes them.
  void update(const std::function<bool(Stream&)>& change);

  std::mutex mutex_;
  std::vector<std::shared_ptr<Stream>> streams_;
  bool shut_ = false;
};

}  // namespace ledger

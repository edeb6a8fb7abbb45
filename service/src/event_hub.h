// Fans change announcements out to every open event stream.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ledger {

class EventHub {
 public:
  struct Stream {
    std::int64_t session_id;
    std::deque<std::string> pending;  // resources not yet sent
    bool closed = false;
  };

  std::shared_ptr<Stream> subscribe(std::int64_t session_id);
  void unsubscribe(const std::shared_ptr<Stream>& s);

  // Queues a "data-change" for every stream.
  void publish(const std::string& resource);
  // Ends the streams of one session (sign-out) or of everybody (shutdown).
  void close_session(std::int64_t session_id);
  void close_all();

  // Waits for the next resource; nullopt on time-out; an empty text when the
  // stream has been closed.
  std::optional<std::string> next(const std::shared_ptr<Stream>& s, std::chrono::milliseconds wait);

  size_t stream_count();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<Stream>> streams_;
  bool shut_ = false;
};

}  // namespace ledger

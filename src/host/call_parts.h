#pragma once
// A call too large for one request arrives in parts: the page sends them one
// after the other (the engine copies a request's whole body on the page's
// thread in one go), and the last part completes the call. The parts wait
// here; only their order and their sender are checked, the call itself
// passes the gate whole, as any other.
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "host.h"

namespace qhost {

// The value of kCallPartHeader: "<call id> <index> <count>", index from 0;
// the id is up to 64 ASCII letters, digits, "-" and "_".
struct CallPart {
  std::string id;
  std::size_t index = 0;
  std::size_t count = 0;
};
std::optional<CallPart> parse_call_part(std::string_view header);

class CallParts {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxPendingCalls = 4;
  static constexpr std::chrono::seconds kIdleLimit{60};

  static constexpr std::size_t kMaxParts = 16384;

  struct Outcome {
    enum class Kind { stored, complete, refused };
    Kind kind = Kind::refused;
    std::string error;  // refused: why
    Call call;          // complete: the whole call, its body the parts' bodies in order
  };

  // Takes one part of a call (its body is `bytes`; call.body is not used);
  // its sender, command and labels must be those of the call's first part,
  // and no part is longer than kCallPartBytes. The body grows in place, part
  // by part, so that no step copies more than one part. Any thread.
  Outcome add(const CallPart& part, Call call, std::string bytes, Clock::time_point now);
  std::size_t pending() const;

 private:
  struct Pending {
    std::size_t count = 0;
    std::size_t received = 0;
    Call call;         // the first part's sender
    std::string body;  // the parts so far
    Clock::time_point last;
  };
  // Parts of a page that went away are dropped after a while.
  void expire(Clock::time_point now);

  mutable std::mutex mutex_;
  std::map<std::string, Pending> pending_;
};

}  // namespace qhost

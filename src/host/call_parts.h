#pragma once
// A call too large for one request arrives in parts: the page sends them one
// after the other (the engine copies a request's whole body on the page's
// thread in one go), and the last part completes the call. The parts wait
// here; only their order and their sender are checked, the call itself
// passes the gate whole, as any other.
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

  struct Outcome {
    enum class Kind { stored, complete, refused };
    Kind kind = Kind::refused;
    std::string error;        // refused: why
    std::vector<Call> parts;  // complete: every part in order, the last one included
  };

  // Takes one part of a call; its sender, command and labels must be those
  // of the call's first part. Main thread.
  Outcome add(const CallPart& part, Call call, Clock::time_point now);
  std::size_t pending() const { return pending_.size(); }

 private:
  struct Pending {
    std::size_t count = 0;
    std::vector<Call> parts;
    Clock::time_point last;
  };
  // Parts of a page that went away are dropped after a while.
  void expire(Clock::time_point now);

  std::map<std::string, Pending> pending_;
};

}  // namespace qhost

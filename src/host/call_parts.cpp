/*
 * Checks the header that marks one part of a large call and joins the parts into one call.
 * CallParts keeps one entry per call id, guarded by mutex_. Part 0 opens an entry. Each later part
 * must carry the next index, the same count and the same sender fields, and its bytes are
 * appended. The last part returns the finished call and frees the entry. Each add first drops
 * entries idle longer than kIdleLimit.
 */
#include "call_parts.h"

#include <charconv>
#include <new>

namespace qhost {

namespace {

// Accepts only text made wholly of decimal digits. An empty string, "12x", a sign or a value too
// big for size_t gives nullopt.
std::optional<std::size_t> number(std::string_view text) {
  std::size_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

bool same_sender(const Call& a, const Call& b) {
  return a.command == b.command && a.origin == b.origin && a.invoke_key == b.invoke_key &&
         a.json_payload == b.json_payload && a.framed == b.framed && a.window_label == b.window_label &&
         a.webview_label == b.webview_label;
}

CallParts::Outcome refused(std::string error) {
  CallParts::Outcome out;
  out.error = "invalid call part: " + std::move(error);
  return out;
}

}  // namespace

// "abc 2 5" gives id abc, index 2, count 5. Everything after the second space must be a number, so
// "abc 0 2 x" fails. So do "abc 5 5" (the index must be below the count) and a count of 1.
std::optional<CallPart> parse_call_part(std::string_view header) {
  auto first = header.find(' ');
  auto second = first == std::string_view::npos ? first : header.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  CallPart part;
  part.id = std::string(header.substr(0, first));
  auto index = number(header.substr(first + 1, second - first - 1));
  auto count = number(header.substr(second + 1));
  bool plain_id = !part.id.empty() && part.id.size() <= 64;
  for (char c : part.id)
    plain_id = plain_id && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_');
  if (!plain_id || !index || !count || *count < 2 || *index >= *count) return std::nullopt;
  part.index = *index;
  part.count = *count;
  return part;
}

// Takes no lock of its own, so add calls it with mutex_ already held.
void CallParts::expire(Clock::time_point now) {
  for (auto it = pending_.begin(); it != pending_.end();)
    it = now - it->second.last > kIdleLimit ? pending_.erase(it) : std::next(it);
}

std::size_t CallParts::pending() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

CallParts::Outcome CallParts::add(const CallPart& part, Call call, std::string bytes, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Expiring first lets a stale entry free its slot, and turns its id into an unknown one for
  // later parts.
  expire(now);
  auto found = pending_.find(part.id);
  bool last = part.index + 1 == part.count;
  bool fits = bytes.size() <= kCallPartBytes;
  if (part.index == 0) {
    if (!fits) return refused("a part is larger than " + std::to_string(kCallPartBytes) + " bytes");
    if (found != pending_.end()) return refused("call " + part.id + " has begun already");
    if (pending_.size() >= kMaxPendingCalls) return refused("too many calls in parts at once");
    if (part.count > kMaxParts) return refused("a call has at most " + std::to_string(kMaxParts) + " parts");
    Pending fresh;
    fresh.count = part.count;
    fresh.received = 1;
    fresh.last = now;
    fresh.call = std::move(call);
    fresh.call.body = CallBody();
    try {
      // Reserving every part's room up front lets each later append grow the body without a
      // reallocation. Too large a count fails here as a refusal instead of an exception.
      fresh.body.reserve(part.count * kCallPartBytes);
    } catch (const std::bad_alloc&) {
      return refused("no memory for a call of " + std::to_string(part.count) + " parts");
    }
    fresh.body += bytes;
    pending_.emplace(part.id, std::move(fresh));
    return {Outcome::Kind::stored, {}, {}};
  }
  if (found == pending_.end()) return refused("call " + part.id + " is unknown or has expired");
  Pending& pending = found->second;
  // received always holds the index of the next expected part. With count 3, parts must come 0, 1,
  // 2, and part 2 completes the call. Any part that is too long, out of order, differently counted
  // or from another sender erases the entry.
  if (!fits || part.count != pending.count || part.index != pending.received || !same_sender(pending.call, call)) {
    // A call whose parts do not fit together is dropped whole.
    pending_.erase(found);
    return refused("part " + std::to_string(part.index) + " does not follow the parts of call " + part.id);
  }
  pending.body += bytes;
  pending.received++;
  pending.last = now;
  if (!last) return {Outcome::Kind::stored, {}, {}};
  // Part 0 always has a count of at least 2, so only a later part can complete a call.
  Outcome done{Outcome::Kind::complete, {}, std::move(pending.call)};
  done.call.body = CallBody(std::move(pending.body));
  pending_.erase(found);
  return done;
}

}  // namespace qhost

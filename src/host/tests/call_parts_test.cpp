/*
 * Tests how a call sent in numbered parts is put back together. parse_call_part reads an "id index
 * count" header. CallParts holds the parts under their id until the last one arrives. Each add
 * reports an outcome, which the tests check as stored, complete or refused. Every test builds
 * calls with part_of and passes them through add, covering header syntax, joining order, size and
 * count limits, parts that do not match their call, the cap on pending calls and expiry after the
 * idle limit.
 */
#include "call_parts.h"

#include <gtest/gtest.h>

namespace qhost {
namespace {

using Kind = CallParts::Outcome::Kind;
using Clock = CallParts::Clock;

// Origin and invoke key are fixed so that only the body and command vary between parts; cases that
// need another origin or key change the field afterwards.
Call part_of(std::string body, std::string command = "save_backup_bundle") {
  Call call;
  call.command = std::move(command);
  call.origin = "quillory://localhost";
  call.invoke_key = "k";
  call.body = std::move(body);
  return call;
}

// The part's body travels beside the call, as the endpoint hands it over.
CallParts::Outcome add(CallParts& parts, const CallPart& part, Call call, Clock::time_point now) {
  // The bytes are taken out of the call and passed to CallParts::add as their own argument, next
  // to the call they came in.
  std::string bytes = call.body.take();
  return parts.add(part, std::move(call), std::move(bytes), now);
}

TEST(CallPartHeader, ReadsIdIndexAndCount) {
  struct Case {
    const char* header;
    bool valid;
  };
  // The id takes letters, digits, '-' and '_' and may not be empty or hold a quote. The index must
  // be below the count, and a count of 1 is refused. Numbers are plain decimal, with exactly three
  // fields. The 64-character id passes; the 65-character one fails.
  const Case cases[] = {
      {"a1-_Z 0 2", true},   {"x 3 4", true},         {"x 4 4", false},  {"x 0 1", false},
      {"x 0", false},        {"x -1 2", false},       {"x 1 2 3", false}, {" 0 2", false},
      {"a\"b 0 2", false},   {"x 0x1 2", false},      {"", false},
      {"0123456789012345678901234567890123456789012345678901234567890123 0 2", true},
      {"01234567890123456789012345678901234567890123456789012345678901234 0 2", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_call_part(c.header).has_value(), c.valid) << c.header;
  auto part = parse_call_part("x 3 4");
  ASSERT_TRUE(part);
  EXPECT_EQ(part->id, "x");
  EXPECT_EQ(part->index, 3u);
  EXPECT_EQ(part->count, 4u);
}

TEST(CallParts, JoinsPartsInOrderIntoTheLastOne) {
  CallParts parts;
  auto now = Clock::now();
  // Parts 0 and 1 are only stored. Part 2 completes the call, whose body is the three bodies in
  // index order, and leaves nothing pending.
  EXPECT_EQ(add(parts, {"c", 0, 3}, part_of("{\"a\":"), now).kind, Kind::stored);
  EXPECT_EQ(add(parts, {"c", 1, 3}, part_of("[1,2"), now).kind, Kind::stored);
  auto done = add(parts, {"c", 2, 3}, part_of("]}"), now);
  ASSERT_EQ(done.kind, Kind::complete);
  EXPECT_EQ(done.call.body.read(), "{\"a\":[1,2]}");
  EXPECT_EQ(done.call.command, "save_backup_bundle");
  EXPECT_EQ(done.call.origin, "quillory://localhost");
  EXPECT_EQ(parts.pending(), 0u);
}

TEST(CallParts, RefusesAPartTooLargeOrTooManyParts) {
  CallParts parts;
  auto now = Clock::now();
  // A part one byte over kCallPartBytes is refused, and so is a count above kMaxParts.
  EXPECT_EQ(add(parts, {"c", 0, 2}, part_of(std::string(kCallPartBytes + 1, 'x')), now).kind, Kind::refused);
  EXPECT_EQ(add(parts, {"c", 0, CallParts::kMaxParts + 1}, part_of("x"), now).kind, Kind::refused);
  ASSERT_EQ(add(parts, {"c", 0, 2}, part_of(std::string(kCallPartBytes, 'x')), now).kind, Kind::stored);
  // Refusing the oversized second part drops call "c", so the next line may begin it again at
  // index 0.
  EXPECT_EQ(add(parts, {"c", 1, 2}, part_of(std::string(kCallPartBytes + 1, 'y')), now).kind, Kind::refused);
  ASSERT_EQ(add(parts, {"c", 0, 2}, part_of(std::string(kCallPartBytes, 'x')), now).kind, Kind::stored);
  auto done = add(parts, {"c", 1, 2}, part_of(std::string(kCallPartBytes, 'y')), now);
  ASSERT_EQ(done.kind, Kind::complete);
  // Two parts of exactly kCallPartBytes are both accepted, so the limit is per part and inclusive.
  EXPECT_EQ(done.call.body.read().size(), 2 * kCallPartBytes);
}

TEST(CallParts, RefusesPartsThatDoNotFit) {
  struct Case {
    const char* what;
    CallPart second;
    Call call;
  };
  Call other_origin = part_of("x");
  other_origin.origin = "http://127.0.0.1:8787";
  Call other_key = part_of("x");
  other_key.invoke_key = "other";
  // Each case stores part 0 of 3, then sends a second part that differs from it in index, count,
  // command, origin or invoke key.
  const Case cases[] = {
      {"a part skipped", {"c", 2, 3}, part_of("x")},
      {"another count", {"c", 1, 4}, part_of("x")},
      {"another command", {"c", 1, 3}, part_of("x", "save_excel_backup")},
      {"another origin", {"c", 1, 3}, other_origin},
      {"another key", {"c", 1, 3}, other_key},
  };
  for (const Case& c : cases) {
    CallParts parts;
    auto now = Clock::now();
    ASSERT_EQ(add(parts, {"c", 0, 3}, part_of("x"), now).kind, Kind::stored);
    auto out = add(parts, c.second, c.call, now);
    EXPECT_EQ(out.kind, Kind::refused) << c.what;
    // rfind at position 0 checks that the error text begins with this prefix.
    EXPECT_EQ(out.error.rfind("invalid call part: ", 0), 0u) << c.what;
    // A call whose parts do not fit is gone; its id may begin again.
    EXPECT_EQ(add(parts, {"c", 1, 3}, part_of("x"), now).kind, Kind::refused) << c.what;
    // The refused index 1 just above shows the call was dropped, and index 0 now starts it afresh.
    EXPECT_EQ(add(parts, {"c", 0, 3}, part_of("x"), now).kind, Kind::stored) << c.what;
  }
  // A part of a call never begun leaves the others alone.
  CallParts parts;
  auto now = Clock::now();
  ASSERT_EQ(add(parts, {"c", 0, 2}, part_of("x"), now).kind, Kind::stored);
  // A later index for an id never begun is refused without disturbing "c", which still completes.
  EXPECT_EQ(add(parts, {"d", 1, 2}, part_of("x"), now).kind, Kind::refused);
  EXPECT_EQ(add(parts, {"c", 1, 2}, part_of("y"), now).kind, Kind::complete);
}

TEST(CallParts, BoundsPendingCallsAndDropsIdleOnes) {
  CallParts parts;
  auto now = Clock::now();
  // Filling every pending slot makes a new id refused. Index 0 of an id already begun is refused
  // too.
  for (std::size_t i = 0; i < CallParts::kMaxPendingCalls; ++i)
    ASSERT_EQ(add(parts, {"c" + std::to_string(i), 0, 2}, part_of("x"), now).kind, Kind::stored);
  EXPECT_EQ(add(parts, {"extra", 0, 2}, part_of("x"), now).kind, Kind::refused);
  EXPECT_EQ(add(parts, {"c0", 0, 2}, part_of("x"), now).kind, Kind::refused);  // begun already

  // One second past kIdleLimit, the part for c1 is refused as expired. Every idle call goes at
  // once, so pending is 0 and "extra" now fits.
  auto later = now + CallParts::kIdleLimit + std::chrono::seconds(1);
  EXPECT_EQ(add(parts, {"c1", 1, 2}, part_of("x"), later).kind, Kind::refused);  // expired
  EXPECT_EQ(parts.pending(), 0u);
  EXPECT_EQ(add(parts, {"extra", 0, 2}, part_of("x"), later).kind, Kind::stored);
}

}  // namespace
}  // namespace qhost

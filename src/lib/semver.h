/*
 * Declares a parsed semantic version and its parser; equality compares all five fields, build
 * metadata included.
 */
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillory {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release, build_metadata;
  bool operator==(const SemVer&) const = default;
};

std::optional<SemVer> parse_semver(std::string_view text);

}  // namespace quillory

#pragma once
#include <span>
#include <string_view>

namespace quillory {

// The host's built-in function groups as permission catalogues: every command
// of a catalogue and its default set (allow- identifiers, in their order).
struct CatalogueSpec {
  std::string_view name;
  std::span<const std::string_view> commands;
  std::span<const std::string_view> default_set;
};

std::span<const CatalogueSpec> catalogue_specs();

// The app group's query of the host layer's own version.
inline constexpr std::string_view kToolkitVersionCommand = "toolkit_version";

}  // namespace quillory

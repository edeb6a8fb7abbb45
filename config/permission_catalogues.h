#pragma once
#include <span>
#include <string_view>

#include "permission_set.h"

namespace quillory {

// The host's built-in function groups as permission catalogues.
std::span<const CatalogueSpec> catalogue_specs();

// The app group's query of the host layer's own version.
inline constexpr std::string_view kToolkitVersionCommand = "toolkit_version";

}  // namespace quillory

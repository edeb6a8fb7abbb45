// The app group: what the program says about itself.
#include <array>

#include "function_groups.h"
#include "permission_catalogues.h"

namespace quillory {

namespace {

constexpr std::array<BuiltinCommand, 6> kCommands = {{
    {"name", [](BuiltinCall& c) { c.reply.value(c.app.package.name); }},
    {"version", [](BuiltinCall& c) { c.reply.value(c.app.config.version); }},
    {"identifier", [](BuiltinCall& c) { c.reply.value(c.app.config.identifier); }},
    {kToolkitVersionCommand, [](BuiltinCall& c) { c.reply.value(c.env.toolkit_version); }},
    // Not run from an installer bundle.
    {"bundle_type", [](BuiltinCall& c) { c.reply.value(nullptr); }},
    {"supports_multiple_windows", [](BuiltinCall& c) { c.reply.value(true); }},
}};

}  // namespace

std::span<const BuiltinCommand> app_commands() { return kCommands; }

}  // namespace quillory

// The resources group: what the page made (images, menu items), closed by id.
#include <array>

#include "function_groups.h"
#include "menu_model.h"

namespace quillory {

namespace {

void close(BuiltinCall& c) {
  std::uint32_t rid = 0;
  if (!c.rid(rid)) return c.fail();
  if (!c.state.resources.close(rid)) return c.reply.error("resource id " + std::to_string(rid) + " not found");
  if (c.state.window_menu == rid) c.state.window_menu.reset();
  refresh_window_menu(c);  // it may have held the closed item
  c.reply.value(nullptr);
}

constexpr std::array<BuiltinCommand, 1> kCommands = {{{"close", close}}};

}  // namespace

std::span<const BuiltinCommand> resources_commands() { return kCommands; }

}  // namespace quillory

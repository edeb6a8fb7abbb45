#pragma once
// What the built-in function groups keep between calls. Main thread only.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "event_bus.h"
#include "resources.h"

namespace quillory {

struct BuiltinState {
  ResourceTable resources;
  EventBus events;
  // The app group's listeners: (event, callback id); nothing on this
  // platform sends them an event.
  std::vector<std::pair<std::string, std::uint64_t>> app_listeners;
  std::optional<std::uint32_t> window_menu;  // the menu shown as the window's menu bar
  bool window_menu_shown = false;
};

}  // namespace quillory

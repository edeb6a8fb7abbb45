#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "permission_set.h"

namespace quillory {

// The command by which a page collects data-channel payloads.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__QUILLORY_CHANNEL__|fetch";

enum class GateVerdict {
  app_command,    // to the command dispatcher
  builtin,        // to the function group `group`
  channel_fetch,  // to the data channel
  refused,        // `error` is the answer
};

struct GateDecision {
  GateVerdict verdict = GateVerdict::refused;
  std::string error;
  std::string group, command;                  // of a built-in command
  std::vector<const ResolvedEntry*> entries;  // the matching entries
};

struct GateCall {
  std::string_view command;       // as the page sent it
  std::string_view origin;        // the request's Origin header
  std::string_view window_label;
  std::string_view webview_label;
};

bool is_local_origin(std::string_view origin, std::string_view page_origin);

// May this command, from this window and page, run? Main thread; no I/O.
GateDecision decide(const PermissionSet& permissions, const GateCall& call, std::string_view page_origin);

}  // namespace quillory

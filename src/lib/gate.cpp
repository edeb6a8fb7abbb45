/*
 * Decides where a page's command goes. The channel fetch command always passes, and a local page's
 * app commands pass when the app has no ACL of its own. Anything else must be allowed, not denied,
 * and match at least one entry by window or webview label and by page kind and origin. A built-in
 * command's name is then split into its group and command.
 */
#include "gate.h"

namespace quillory {

namespace {

bool entry_matches(const ResolvedEntry& entry, const GateCall& call, bool local) {
  bool window = false;
  for (const auto& pattern : entry.windows) window = window || pattern.matches(call.window_label);
  for (const auto& pattern : entry.webviews) window = window || pattern.matches(call.webview_label);
  if (!window) return false;
  // A local entry admits only local calls; any other entry needs a non-local call whose origin its
  // pattern matches.
  if (entry.kind == PageKind::local) return local;
  return !local && entry.origin && entry.origin->matches(call.origin);
}

GateDecision refuse(std::string error) {
  GateDecision d;
  d.error = std::move(error);
  return d;
}

}  // namespace

bool is_local_origin(std::string_view origin, std::string_view page_origin) { return origin == page_origin; }

GateDecision decide(const PermissionSet& permissions, const GateCall& call, std::string_view page_origin) {
  const bool local = is_local_origin(call.origin, page_origin);
  const std::string name(call.command);
  if (call.command == kChannelFetchCommand) return {GateVerdict::channel_fetch, {}, {}, {}, {}};
  const bool builtin = call.command.rfind("plugin:", 0) == 0;
  if (!builtin && local && !permissions.has_app_acl) return {GateVerdict::app_command, {}, {}, {}, {}};

  const std::string not_allowed = "Command " + name + " not allowed by ACL";
  if (permissions.denied.count(name)) return refuse(not_allowed);
  auto allowed = permissions.allowed.find(name);
  if (allowed == permissions.allowed.end()) return refuse(not_allowed);
  GateDecision d;
  for (const auto& entry : allowed->second)
    if (entry_matches(entry, call, local)) d.entries.push_back(&entry);
  if (d.entries.empty()) return refuse(not_allowed);
  if (!builtin) {
    d.verdict = GateVerdict::app_command;
    return d;
  }
  // Drops "plugin:" (seven characters): "plugin:window|title" gives group "window" and command
  // "title", and a name with no bar leaves the command empty.
  std::string_view rest = call.command.substr(7);
  auto bar = rest.find('|');
  d.verdict = GateVerdict::builtin;
  d.group = rest.substr(0, bar);
  d.command = bar == std::string_view::npos ? std::string() : std::string(rest.substr(bar + 1));
  return d;
}

}  // namespace quillory

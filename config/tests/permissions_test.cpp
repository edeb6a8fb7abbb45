/*
 * Tests the permission set built once for a sample ledger origin. They check the catalogues'
 * naming rule and counts, and the resolved allow table's size, order and entry shape. They also
 * check how the remote origin is derived, and the gate's verdict for a table of commands, origins
 * and windows. The set is shared by all tests through a function-local static.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "permissions.h"
#include "gate.h"

using namespace quillory;

namespace {

// Passed to decide as the local page origin, and used in the cases as the origin of the program's
// own pages.
constexpr char kLocal[] = "quillory://localhost";
constexpr char kLedger[] = "https://ledger.example.com:8443";

// Built on the first call and reused by every later test, so the catalogues are resolved once per
// run.
const PermissionSet& permissions() {
  static const PermissionSet set = build_permission_set(kLedger);
  return set;
}

}  // namespace

TEST(PermissionSet, CataloguesFollowTheAllowDenyRuleInByteOrder) {
  const auto& set = permissions();
  std::vector<std::string> names;
  std::size_t total = 0;
  for (const auto& [name, catalogue] : set.catalogues) {
    names.push_back(name);
    total += catalogue.permissions.size();
    for (const auto& [id, permission] : catalogue.permissions) {
      ASSERT_EQ(id, permission.identifier);
      // Each identifier is "allow-" or "deny-" followed by its single command with underscores
      // turned to hyphens; command "start_dragging" gives "allow-start-dragging".
      bool allow = id.rfind("allow-", 0) == 0;
      ASSERT_TRUE(allow || id.rfind("deny-", 0) == 0) << id;
      const auto& commands = allow ? permission.allow : permission.deny;
      ASSERT_EQ(commands.size(), 1u);
      std::string expected = commands[0];
      std::replace(expected.begin(), expected.end(), '_', '-');
      // substr(6) or substr(5) drops the "allow-" or "deny-" prefix before the comparison.
      EXPECT_EQ(id.substr(allow ? 6 : 5), expected);
      EXPECT_TRUE((allow ? permission.deny : permission.allow).empty());
    }
    // Every default set names permissions of its catalogue (or, for "core", default sets).
    for (const auto& member : catalogue.default_set) {
      // The "core" catalogue has no commands of its own (its count below is 0), and its default
      // set may name default sets of other catalogues, so its members are not looked up among its
      // own permissions.
      if (name != "core") {
        EXPECT_TRUE(catalogue.permissions.count(member)) << name << " " << member;
      }
    }
  }
  // 336 is twice the 168 commands in the counts below (0+15+4+5+22+8+1+12+18+78+5): one allow and
  // one deny permission for each.
  EXPECT_EQ(total, 336u);
  // The names come from iterating set.catalogues, so they appear in byte order; "core" sorts
  // before "core:app" because it is a prefix of it.
  EXPECT_EQ(names, (std::vector<std::string>{"core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                                             "core:resources", "core:tray", "core:webview", "core:window", "shell"}));
  struct Count {
    const char* catalogue;
    std::size_t commands, defaults;
  };
  for (auto [catalogue, commands, defaults] :
       {Count{"core", 0, 9}, Count{"core:app", 15, 8}, Count{"core:event", 4, 4}, Count{"core:image", 5, 5},
        Count{"core:menu", 22, 22}, Count{"core:path", 8, 8}, Count{"core:resources", 1, 1}, Count{"core:tray", 12, 12},
        Count{"core:webview", 18, 4}, Count{"core:window", 78, 28}, Count{"shell", 5, 1}}) {
    const auto& c = set.catalogues.at(catalogue);
    // Each command gives one allow and one deny permission, hence twice the command count.
    EXPECT_EQ(c.permissions.size(), 2 * commands) << catalogue;
    EXPECT_EQ(c.default_set.size(), defaults) << catalogue;
  }
  EXPECT_EQ(set.catalogues.at("core:window").permissions.at("allow-start-dragging").allow,
            std::vector<std::string>{"start_dragging"});
}

TEST(PermissionSet, ResolvedTableHasItsCountsAndOrder) {
  const auto& set = permissions();
  // 96 is the sum of the per-group counts checked below: 8+4+5+22+8+1+12+4+32.
  EXPECT_EQ(set.allowed.size(), 96u);
  std::size_t entries = 0, remote = 0;
  std::map<std::string, int> per_group;
  for (const auto& [key, list] : set.allowed) {
    entries += list.size();
    ASSERT_EQ(key.rfind("plugin:", 0), 0u) << key;
    // Keys have the form "plugin:<group>|<command>". The text from offset 7, just past "plugin:",
    // up to the '|' is the group, so "plugin:window|close" counts toward "window".
    per_group[key.substr(7, key.find('|') - 7)]++;
    // Every key has one local and one remote entry, except is_maximized, which has two of each.
    ASSERT_EQ(list.size(), key == "plugin:window|is_maximized" ? 4u : 2u) << key;
    for (std::size_t i = 0; i < list.size(); ++i) {
      // local first, remote second, each with its own "main" pattern
      EXPECT_EQ(list[i].kind, i % 2 ? PageKind::remote : PageKind::local) << key;
      ASSERT_EQ(list[i].windows.size(), 1u);
      EXPECT_EQ(list[i].windows[0].text(), "main");
      EXPECT_TRUE(list[i].webviews.empty());
      EXPECT_EQ(list[i].origin.has_value(), list[i].kind == PageKind::remote);
      remote += list[i].kind == PageKind::remote;
    }
  }
  // 95 keys with 2 entries and one key with 4 give 194; entries alternate local and remote, so 97
  // of them are remote.
  EXPECT_EQ(entries, 194u);
  EXPECT_EQ(remote, 97u);
  // No "shell" group appears, so none of that catalogue's commands is allowed; "window" has 32 of
  // its 78 commands.
  EXPECT_EQ(per_group, (std::map<std::string, int>{{"app", 8}, {"event", 4}, {"image", 5}, {"menu", 22}, {"path", 8},
                                                   {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 32}}));
  EXPECT_TRUE(std::is_sorted(set.allowed.begin(), set.allowed.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; }));
  // These keys must be in the table, including the four window commands the capability names
  // explicitly.
  for (const char* key : {"plugin:window|close", "plugin:window|minimize", "plugin:window|start_dragging",
                          "plugin:window|toggle_maximize", "plugin:window|internal_toggle_maximize",
                          "plugin:app|toolkit_version", "plugin:webview|internal_toggle_devtools"})
    EXPECT_TRUE(set.allowed.count(key)) << key;
  // "save_backup_bundle" has no "plugin:" prefix, so it can never be a key of this table of
  // built-ins.
  for (const char* key : {"plugin:window|maximize", "plugin:window|set_size", "plugin:shell|open", "plugin:app|app_hide",
                          "save_backup_bundle"})
    EXPECT_FALSE(set.allowed.count(key)) << key;
  // The capability grants only allow permissions, so nothing is denied, and the set carries no app
  // ACL.
  EXPECT_TRUE(set.denied.empty());
  EXPECT_FALSE(set.has_app_acl);
  EXPECT_EQ(set.capability.remote_urls, std::vector<std::string>{"https://ledger.example.com"});
}

TEST(PermissionSet, RemoteOriginIsHttpsOfTheLedgerHost) {
  struct Case {
    const char* ledger;
    const char* remote;
  };
  for (auto [ledger, remote] : {Case{"http://127.0.0.1:8787", "https://127.0.0.1"},
                                Case{"https://ledger.example.com", "https://ledger.example.com"},
                                Case{"https://ledger.example.com:8443/", "https://ledger.example.com"}})
    EXPECT_EQ(remote_origin_for(ledger), remote) << ledger;
  EXPECT_THROW(remote_origin_for("https://"), std::invalid_argument);
}

TEST(Gate, Decisions) {
  const auto& set = permissions();
  struct Case {
    const char* command;
    const char* origin;
    const char* window;
    GateVerdict verdict;
    const char* error;  // for refusals
    std::size_t entries;
  };
  const Case cases[] = {
      {"plugin:window|is_maximized", kLocal, "main", GateVerdict::builtin, "", 2},
      {"plugin:window|close", kLocal, "main", GateVerdict::builtin, "", 1},
      {"plugin:window|minimize", kLocal, "main", GateVerdict::builtin, "", 1},
      {"plugin:window|toggle_maximize", kLocal, "main", GateVerdict::builtin, "", 1},
      {"plugin:window|start_dragging", kLocal, "main", GateVerdict::builtin, "", 1},
      {"plugin:window|maximize", kLocal, "main", GateVerdict::refused,
       "Command plugin:window|maximize not allowed by ACL", 0},
      {"plugin:window|set_size", kLocal, "main", GateVerdict::refused,
       "Command plugin:window|set_size not allowed by ACL", 0},
      {"plugin:window|set_title", kLocal, "main", GateVerdict::refused,
       "Command plugin:window|set_title not allowed by ACL", 0},
      {"plugin:tray|new", kLocal, "main", GateVerdict::builtin, "", 1},
      {"plugin:shell|open", kLocal, "main", GateVerdict::refused, "Command plugin:shell|open not allowed by ACL", 0},
      {"save_backup_bundle", kLocal, "main", GateVerdict::app_command, "", 0},
      {"Save_backup_bundle", kLocal, "main", GateVerdict::app_command, "", 0},  // the dispatcher says not found
      {"save_backup_bundle", "https://ledger.example.com", "main", GateVerdict::refused,
       "Command save_backup_bundle not allowed by ACL", 0},
      {"save_excel_backup", "https://evil.example.com", "main", GateVerdict::refused,
       "Command save_excel_backup not allowed by ACL", 0},
      // the ledger host over https may call the built-ins; over http, or another origin, not
      {"plugin:window|close", "https://ledger.example.com", "main", GateVerdict::builtin, "", 1},
      {"plugin:window|is_maximized", "https://ledger.example.com", "main", GateVerdict::builtin, "", 2},
      {"plugin:window|close", "http://ledger.example.com", "main", GateVerdict::refused,
       "Command plugin:window|close not allowed by ACL", 0},
      {"plugin:app|version", "https://evil.example.com", "main", GateVerdict::refused,
       "Command plugin:app|version not allowed by ACL", 0},
      {"plugin:app|version", "", "main", GateVerdict::refused, "Command plugin:app|version not allowed by ACL", 0},
      {"plugin:__QUILLORY_CHANNEL__|fetch", "https://evil.example.com", "main", GateVerdict::channel_fetch, "", 0},
      {"plugin:__QUILLORY_CHANNEL__|fetch", kLocal, "other", GateVerdict::channel_fetch, "", 0},
      // a window that is not "main"
      {"plugin:window|close", kLocal, "other", GateVerdict::refused, "Command plugin:window|close not allowed by ACL",
       0},
      {"plugin:window|close", "https://ledger.example.com", "settings", GateVerdict::refused,
       "Command plugin:window|close not allowed by ACL", 0},
      {"plugin:window", kLocal, "main", GateVerdict::refused, "Command plugin:window not allowed by ACL", 0},
  };
  for (const auto& c : cases) {
    // decide gets the set, a request made of the command, origin and window plus "main", and the
    // local origin kLocal.
    GateDecision d = decide(set, {c.command, c.origin, c.window, "main"}, kLocal);
    EXPECT_EQ(d.verdict, c.verdict) << c.command << " from " << c.origin << " in " << c.window;
    EXPECT_EQ(d.error, c.error) << c.command;
    EXPECT_EQ(d.entries.size(), c.entries) << c.command << " from " << c.origin;
  }
  // For a built-in, decide splits "plugin:tray|new" at the '|' into group "tray" and command
  // "new".
  GateDecision tray = decide(set, {"plugin:tray|new", kLocal, "main", "main"}, kLocal);
  EXPECT_EQ(tray.group, "tray");
  EXPECT_EQ(tray.command, "new");
}

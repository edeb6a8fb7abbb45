#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "assets.h"
#include "permission_set.h"
#include "semver.h"

namespace quillory {

// Window keys; the defaults are the values an absent key has.
struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  bool create = true;
  std::string title;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height, max_width, max_height, x, y;
  bool decorations = true;
  bool visible = true, focus = true, focusable = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool center = false, maximized = false, fullscreen = false;
  bool incognito = false;
  bool use_https_scheme = false;
  std::optional<std::string> data_directory;
  bool drag_drop_enabled = true, shadow = true;
  bool transparent = false, always_on_top = false, always_on_bottom = false, skip_taskbar = false;
  bool zoom_hotkeys_enabled = false, javascript_disabled = false;
  std::optional<std::string> user_agent, background_color, theme;
};

struct SecuritySettings {
  std::optional<std::string> csp, dev_csp;  // none: pages are served without a policy
  bool freeze_prototype = false;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;
  bool isolation = false;
  bool global_api_object = false;
};

struct BuildSettings {
  std::string dev_url;         // parsed at build time of the context
  std::string frontend_dist;   // relative to config/
  std::vector<std::string> bundle_icons;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecuritySettings security;
  BuildSettings build;
  std::string webview_install_mode;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

struct Icon {
  std::span<const std::uint8_t> rgba;  // rows top to bottom, referenced in place
  std::uint32_t width = 0, height = 0;
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  Icon default_window_icon;
  PermissionSet permissions;
  AssetTable assets;
};

// Assembles the context from the compiled-in values; throws on a value that
// does not parse (the run step turns that into exit code 101).
AppContext build_app_context(AssetTable assets);

// The compiled-in 32 x 32 RGBA window icon.
std::span<const std::uint8_t> default_icon_rgba();

}  // namespace quillory

/*
 * Fills an AppContext from compiled-in values: the main window, the build settings, the package
 * info, the permissions, the window icon and the caller's assets, while the security settings keep
 * their defaults. The dev URL and the version are checked, and a runtime_error is thrown if either
 * does not parse.
 */
#include "app_context.h"

#include <stdexcept>
#include <string_view>

#include "permissions.h"

namespace quillory {

namespace {

// scheme "://" host [":" port] [path]: the only URL form the configuration holds.
bool parses_as_url(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return false;
  for (char c : url.substr(0, sep))
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return false;
  std::string_view rest = url.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find('/'));
  if (authority.empty()) return false;
  if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    std::string_view port = authority.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    for (char c : port)
      if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

AppContext build_app_context(AssetTable assets) {
  AppContext ctx;

  AppConfig& config = ctx.config;
  config.product_name = "Quillory";
  config.version = "0.1.0";
  config.identifier = "com.dravik.quillory";
  WindowConfig main;
  main.title = "Quillory";
  main.width = 1440;
  main.height = 920;
  main.min_width = 1120;
  main.min_height = 720;
  main.decorations = false;
  config.windows.push_back(std::move(main));
  config.build.dev_url = "http://localhost:5178";
  config.build.frontend_dist = "../dist";
  config.build.bundle_icons = {"icons/32x32.png",      "icons/64x64.png", "icons/128x128.png",
                               "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
  config.webview_install_mode = "downloadBootstrapper";
  // The check runs after the URL is assigned; a throw leaves no context returned.
  if (!parses_as_url(config.build.dev_url)) throw std::runtime_error("invalid development server URL");

  ctx.package.name = config.product_name;
  auto version = parse_semver(config.version);
  if (!version) throw std::runtime_error("invalid package version " + config.version);
  ctx.package.version = *version;
  ctx.package.authors = "Quillory";
  ctx.package.description = "A desktop ledger for the sale of building materials";
  ctx.package.crate_name = "quillory";

  ctx.permissions = build_permission_set();
  // The span refers to the compiled-in buffer, and 32 × 32 must match its RGBA length.
  ctx.default_window_icon = Icon{default_icon_rgba(), 32, 32};
  ctx.assets = std::move(assets);
  return ctx;
}

}  // namespace quillory

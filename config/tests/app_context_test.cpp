/*
 * Checks that build_app_context, given an empty asset table, carries the compiled-in product,
 * window, security and build settings. It also checks that the 32 x 32 default icon is the shared
 * RGBA data, with transparent corners, a blue edge and an orange chevron.
 */
#include <gtest/gtest.h>

#include "app_context.h"

using namespace quillory;

TEST(AppContext, HoldsTheCompiledInValues) {
  AppContext ctx = build_app_context(AssetTable{});
  EXPECT_EQ(ctx.config.product_name, "Quillory");
  EXPECT_EQ(ctx.config.identifier, "com.dravik.quillory");
  EXPECT_EQ(ctx.package.version, (SemVer{0, 1, 0, "", ""}));
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const WindowConfig& w = ctx.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Quillory");
  EXPECT_EQ(w.width, 1440);
  EXPECT_EQ(w.height, 920);
  EXPECT_EQ(w.min_width, 1120);
  EXPECT_EQ(w.min_height, 720);
  EXPECT_FALSE(w.decorations);
  EXPECT_FALSE(w.max_width.has_value());
  EXPECT_FALSE(w.use_https_scheme);
  EXPECT_FALSE(w.incognito);
  EXPECT_FALSE(ctx.config.security.csp.has_value());
  EXPECT_EQ(ctx.config.build.frontend_dist, "../dist");
  EXPECT_EQ(ctx.default_window_icon.width, 32u);
  // 4096 bytes is 32 x 32 pixels at 4 bytes each.
  ASSERT_EQ(ctx.default_window_icon.rgba.size(), 4096u);
  // The icon is referenced in place, not copied.
  EXPECT_EQ(ctx.default_window_icon.rgba.data(), default_icon_rgba().data());
}

TEST(AppContext, IconIsABlueRoundedSquareWithTransparentCorners) {
  // Pixels are 4 bytes each in rows of 32, so pixel (x, y) starts at byte (y * 32 + x) * 4.
  auto px = [](int x, int y) { return default_icon_rgba().subspan(static_cast<std::size_t>(y * 32 + x) * 4, 4); };
  EXPECT_EQ(px(0, 0)[3], 0);
  EXPECT_EQ(px(31, 31)[3], 0);
  // Pixel (16, 1) lies inside the rounded square but more than 10.2 units above the centre,
  // outside both hexagons, so it is fully opaque background blue.
  auto edge = px(16, 1);
  EXPECT_EQ(edge[3], 255);
  EXPECT_EQ(edge[0], 37);
  EXPECT_EQ(edge[1], 87);
  EXPECT_EQ(edge[2], 214);
  // Every sample of (16, 17) lies within the chevron band, between tip - 3.2 and tip = 19.5 - dx,
  // so the pixel takes the orange colour.
  auto chevron = px(16, 17);
  EXPECT_EQ(chevron[0], 255);
  EXPECT_EQ(chevron[1], 182);
}

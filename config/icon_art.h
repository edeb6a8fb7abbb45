#pragma once
// The program's icon: a blue rounded square with a white isometric box and an
// orange chevron, drawn in a 32-unit square and scaled to any size.
#include <array>
#include <cstdint>
#include <vector>

namespace quillory::icon_art {


constexpr double kSize = 32;  // drawing units
constexpr int kSamples = 4;  // per axis, for the blended edges

struct Rgba {
  double r, g, b, a;
};

constexpr double cabs(double v) { return v < 0 ? -v : v; }

constexpr bool in_rounded_square(double x, double y) {
  constexpr double r = 6.5;
  double cx = x < r ? r : (x > kSize - r ? kSize - r : x);
  double cy = y < r ? r : (y > kSize - r ? kSize - r : y);
  double dx = x - cx, dy = y - cy;
  return dx * dx + dy * dy <= r * r;
}

// Pointy-top hexagon: the outline of a box seen in isometric view.
constexpr bool in_hexagon(double x, double y, double radius) {
  double dx = cabs(x - 16), dy = cabs(y - 16);
  return dx <= 0.8660254 * radius && dy + 0.5773503 * dx <= radius;
}

constexpr bool in_chevron(double x, double y) {
  double dx = cabs(x - 16);
  if (dx > 5.5) return false;
  double tip = 19.5 - dx;
  return y <= tip && y >= tip - 3.2;
}

constexpr Rgba sample(double x, double y) {
  if (!in_rounded_square(x, y)) return {0, 0, 0, 0};
  if (in_chevron(x, y)) return {255, 182, 72, 1};
  if (in_hexagon(x, y, 8.6)) return {246, 248, 253, 1};
  if (in_hexagon(x, y, 10.2)) return {178, 192, 218, 1};
  return {37, 87, 214, 1};
}

// RGBA rows, top to bottom, of a square of `size` pixels.
template <typename Out>
constexpr void draw(int size, Out& out) {
  const double unit = kSize / size;
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < kSamples; ++sy)
        for (int sx = 0; sx < kSamples; ++sx) {
          Rgba s = sample((px + (sx + 0.5) / kSamples) * unit, (py + (sy + 0.5) / kSamples) * unit);
          r += s.r * s.a;
          g += s.g * s.a;
          b += s.b * s.a;
          a += s.a;
        }
      std::size_t i = (static_cast<std::size_t>(py) * static_cast<std::size_t>(size) + static_cast<std::size_t>(px)) * 4;
      if (a > 0) {
        out[i] = static_cast<std::uint8_t>(r / a + 0.5);
        out[i + 1] = static_cast<std::uint8_t>(g / a + 0.5);
        out[i + 2] = static_cast<std::uint8_t>(b / a + 0.5);
      }
      out[i + 3] = static_cast<std::uint8_t>(a * 255.0 / (kSamples * kSamples) + 0.5);
    }
  }
}

inline std::vector<std::uint8_t> draw_rgba(int size) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4);
  draw(size, out);
  return out;
}

}  // namespace quillory::icon_art

// Writes the program icon as raw RGBA at a given size (for config/icons/render.sh).
#include <cstdio>
#include <cstdlib>

#include "icon_art.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: render_icon SIZE OUT.rgba\n");
    return 2;
  }
  int size = std::atoi(argv[1]);
  if (size < 8 || size > 1024) {
    std::fprintf(stderr, "render_icon: size must be 8..1024\n");
    return 2;
  }
  auto rgba = quillory::icon_art::draw_rgba(size);
  std::FILE* out = std::fopen(argv[2], "wb");
  if (!out || std::fwrite(rgba.data(), 1, rgba.size(), out) != rgba.size() || std::fclose(out) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}

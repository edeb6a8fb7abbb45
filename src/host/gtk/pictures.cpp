/*
 * Decodes an image through a GdkPixbuf loader, forces an alpha channel, and copies the pixels into
 * out as tightly packed RGBA. Each row copies width*4 bytes and skips any padding up to the
 * rowstride.
 */
#include "pictures.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace qhost {

bool decode_picture(std::span<const std::uint8_t> bytes, Picture& out, std::string& error) {
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new();
  g_autoptr(GError) failure = nullptr;
  if (!gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &failure) ||
      !gdk_pixbuf_loader_close(loader, &failure)) {
    // If the loader set no GError, a generic message is used instead.
    error = failure ? failure->message : "not an image";
    return false;
  }
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);  // owned by the loader
  if (!decoded) {
    error = "not an image";
    return false;
  }
  // add_alpha returns a new pixbuf with four channels even when the source already has alpha, so
  // the copy below can always use 4 bytes per pixel.
  g_autoptr(GdkPixbuf) rgba = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
  const int width = gdk_pixbuf_get_width(rgba), height = gdk_pixbuf_get_height(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  out.width = width;
  out.height = height;
  out.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  // For example, with a width of 5 and a stride of 24, each row copies 20 bytes and skips the
  // remaining 4.
  for (int y = 0; y < height; ++y)
    std::copy_n(pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride),
                static_cast<std::size_t>(width) * 4, out.rgba.data() + static_cast<std::size_t>(y) * width * 4);
  return true;
}

}  // namespace qhost
